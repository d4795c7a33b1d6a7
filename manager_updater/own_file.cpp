/*
 * Recognizes the running program's file by volume and file id, and renames it out of the way and
 * back. findOwnFile fills an OwnFile that the other functions share. namesOwnFile compares last
 * elements before it opens anything, then keeps the identity in that OwnFile. moveOwnFileAside and
 * putOwnFileBack change moved_aside only after a rename succeeds, and deleteLeftoverOwnFile relies
 * on the flag.
 */
#include "own_file.h"

#include <cstring>

#include "file_system.h"
#include "installation_files.h"
#include "paths.h"
#include "process.h"

namespace updater {
namespace {

// Empty when the path cannot be opened or neither query answers. FILE_FLAG_BACKUP_SEMANTICS is
// what lets CreateFileW open a folder, as runsFromInstallationFolder needs.
std::optional<FileIdentity> identityOf(const wchar_t* path) {
  // Attributes alone, shared every way: the running program's file and folders open like this too.
  platform::UniqueFile file(CreateFileW(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  FileIdentity identity;
  FILE_ID_INFO id_info{};
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id_info, sizeof id_info)) {
    identity.volume = id_info.VolumeSerialNumber;
    static_assert(sizeof id_info.FileId.Identifier == sizeof identity.id);
    std::memcpy(identity.id.data(), id_info.FileId.Identifier, identity.id.size());
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  identity.volume = information.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 2
  // give 0x100000002. The index fills the first eight bytes of id, and the rest stay zero.
  const std::uint64_t index =
      std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  std::memcpy(identity.id.data(), &index, sizeof index);
  return identity;
}

std::wstring ownPath(const OwnFile& own) { return platform::fullPathForSystem(own.path); }
std::string leftoverName(const OwnFile& own) {
  return own.name + std::string(installation_files::kLeftoverSuffix);
}
std::wstring leftoverPath(const OwnFile& own) {
  return platform::fullPathForSystem(own.path +
                                     platform::toWide(installation_files::kLeftoverSuffix));
}

// Whether the launcher's file lies in the working folder, the installation.
bool runsFromInstallationFolder(const OwnFile& own) {
  const size_t last_separator = own.path.find_last_of(L"\\/");
  if (last_separator == std::wstring::npos) return false;
  // The separator stays on the folder: "C:\run.exe" gives "C:\", whereas "C:" alone would mean the
  // current folder of that drive.
  const std::wstring folder = platform::fullPathForSystem(own.path.substr(0, last_separator + 1));
  const std::optional<FileIdentity> own_folder = identityOf(folder.c_str());
  // own_folder is tested first because two empty optionals compare equal.
  return own_folder && own_folder == identityOf(L".");
}

// Clears a read-only attribute that keeps a file from being deleted or replaced.
bool makeWritable(const wchar_t* path) {
  // True only when the attribute was really cleared, so callers retry only after something has
  // changed.
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  return SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

}  // namespace

OwnFile findOwnFile() {
  OwnFile own;
  own.path = platform::ownProgramPath();
  const size_t last_separator = own.path.find_last_of(L"\\/");
  // For "C:\app\run.exe" the last separator is at 6, and the name starts at 7.
  own.name = platform::toUtf8(std::wstring_view(own.path).substr(
      last_separator == std::wstring::npos ? 0 : last_separator + 1));
  return own;
}

bool namesOwnFile(OwnFile& own, std::string_view entry) {
  if (own.path.empty() || !lastElementIs(entry, own.name)) return false;
  // A failed query leaves identity empty, so the next entry that bears the name asks again.
  if (!own.identity) own.identity = identityOf(ownPath(own).c_str());
  const std::optional<std::wstring> destination = platform::systemPath(entry);
  if (!own.identity || !destination) return false;
  return identityOf(destination->c_str()) == own.identity;
}

bool isLauncherFileName(const OwnFile& own, std::string_view entry) {
  // An empty name would match entries without a last element, such as those ending in a separator.
  if (own.name.empty()) return false;
  if (lastElementIs(entry, own.name)) return true;
  std::string_view name = own.name;
  constexpr std::string_view kSuffix = installation_files::kLeftoverSuffix;
  // A name no longer than the suffix is turned away, so the shortened name is never empty.
  // "run.exe.old" goes on as "run.exe".
  if (name.size() <= kSuffix.size() ||
      !lastElementIs(name.substr(name.size() - kSuffix.size()), kSuffix)) {
    return false;
  }
  name.remove_suffix(kSuffix.size());
  return lastElementIs(entry, name);
}

win32::Status moveOwnFileAside(OwnFile& own) {
  const std::wstring from = ownPath(own);
  const std::wstring to = leftoverPath(own);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    own.moved_aside = true;
    return {};
  }
  // Saved before makeWritable, whose own system calls can overwrite it. If the retry fails too,
  // this first code is the one reported.
  const DWORD code = GetLastError();
  // A read-only leftover of an earlier replacement refuses to be replaced until it is writable.
  if (code == ERROR_ACCESS_DENIED && makeWritable(to.c_str()) &&
      MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    own.moved_aside = true;
    return {};
  }
  return win32::renameFailure(own.name, leftoverName(own), code);
}

win32::Status putOwnFileBack(OwnFile& own) {
  if (MoveFileExW(leftoverPath(own).c_str(), ownPath(own).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    own.moved_aside = false;
    return {};
  }
  // moved_aside stays true here, so deleteLeftoverOwnFile still spares the renamed program.
  const DWORD code = GetLastError();
  return win32::renameFailure(leftoverName(own), own.name, code);
}

win32::Status deleteLeftoverOwnFile(const OwnFile& own) {
  if (own.path.empty() || own.moved_aside) return {};
  const std::wstring leftover = leftoverPath(own);
  if (GetFileAttributesW(leftover.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  if (!runsFromInstallationFolder(own)) return {};
  if (DeleteFileW(leftover.c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && makeWritable(leftover.c_str())) {
    if (DeleteFileW(leftover.c_str())) return {};
    code = GetLastError();
  }
  // The leftover can vanish between the attribute query and the deletion, which leaves nothing to
  // do.
  if (fs::meansNotFound(code)) return {};
  return win32::failure("remove", leftoverName(own), code);
}

}  // namespace updater
