#include "run_record.h"

#include "file_system.h"
#include "installation_files.h"

namespace updater::run_record {
namespace {

namespace names = installation_files;

// The record holds one word; anything longer is not a record of ours.
constexpr DWORD kLongestRecord = 64;

// In extended form where the installation lies deep enough to need it.
const std::wstring& recordPath() {
  static const std::wstring path = win32::systemPath(names::kRunRecord).value_or(L"");
  return path;
}

std::string recordName() { return std::string(names::kRunRecord); }

}  // namespace

win32::Result<win32::UniqueFile> lockInstallation() {
  const std::wstring path = win32::systemPath(names::kRunLock).value_or(L"");
  // No security attributes: the manager that the run starts does not inherit the lock.
  win32::UniqueFile lock(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                     nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!lock) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", std::string(names::kRunLock), code));
  }
  return lock;
}

win32::Result<std::optional<std::string>> read() {
  win32::UniqueFile file(CreateFileW(recordPath().c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (fs::meansNotFound(code)) return std::optional<std::string>();
    return std::unexpected(systemError("open", recordName(), code));
  }
  char content[kLongestRecord];
  DWORD got = 0;
  if (!ReadFile(file.get(), content, kLongestRecord, &got, nullptr)) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("read", recordName(), code));
  }
  const std::string_view operation(content, got);
  if (operation != names::kUpdateOperation && operation != names::kDowngradeOperation) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(operation);
}

win32::Status write(std::string_view operation) {
  win32::UniqueFile file(CreateFileW(recordPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", recordName(), code));
  }
  if (!win32::writeOnce(file.get(), operation)) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("write", recordName(), code));
  }
  // The one flush of a run: the record reaches the disk before any file moves.
  if (!FlushFileBuffers(file.get())) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("write", recordName(), code));
  }
  return {};
}

win32::Status remove() {
  if (DeleteFileW(recordPath().c_str())) return {};
  const DWORD code = GetLastError();
  if (fs::meansNotFound(code)) return {};
  return std::unexpected(systemError("remove", recordName(), code));
}

}  // namespace updater::run_record
