#include "own_file.h"

#include "paths.h"

namespace updater {
namespace {

constexpr std::wstring_view kLeftoverSuffix = L".old";

std::optional<FileIdentity> identityOf(const wchar_t* path) {
  // Attributes alone, shared every way: the running program's file opens like this too.
  win32::UniqueFile file(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow};
}

std::wstring ownPath(const OwnFile& own) { return win32::fullPathForSystem(own.path); }
std::wstring leftoverPath(const OwnFile& own) {
  return win32::fullPathForSystem(own.path + std::wstring(kLeftoverSuffix));
}

}  // namespace

OwnFile findOwnFile() {
  OwnFile own;
  own.path = win32::ownProgramPath();
  const size_t last_separator = own.path.find_last_of(L"\\/");
  own.name = win32::fromWide(std::wstring_view(own.path).substr(
      last_separator == std::wstring::npos ? 0 : last_separator + 1));
  return own;
}

bool namesOwnFile(OwnFile& own, std::string_view entry) {
  if (own.path.empty() || !lastElementIs(entry, own.name)) return false;
  if (!own.identity) own.identity = identityOf(ownPath(own).c_str());
  const std::optional<std::wstring> destination = win32::systemPath(entry);
  if (!own.identity || !destination) return false;
  return identityOf(destination->c_str()) == own.identity;
}

bool moveOwnFileAside(OwnFile& own) {
  own.moved_aside =
      MoveFileExW(ownPath(own).c_str(), leftoverPath(own).c_str(), MOVEFILE_REPLACE_EXISTING);
  return own.moved_aside;
}

void putOwnFileBack(OwnFile& own) {
  // The failed move may have left an empty placeholder in its place.
  if (MoveFileExW(leftoverPath(own).c_str(), ownPath(own).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    own.moved_aside = false;
  }
}

void deleteLeftoverOwnFile(const OwnFile& own) {
  if (own.path.empty() || own.moved_aside) return;
  DeleteFileW(leftoverPath(own).c_str());
}

}  // namespace updater
