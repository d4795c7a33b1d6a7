// The library's thin Win32 layer: the one place that includes windows.h, handle owners, and the
// file operations whose failures come back as UcError (operation, path, Windows error number).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hold_policy.h"
#include "update_client.h"

namespace update_client {

// Owns a file handle; "none" is INVALID_HANDLE_VALUE.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(HANDLE handle) : handle_(handle) {}
  UniqueFile(UniqueFile&& other) noexcept : handle_(other.release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~UniqueFile() {
    if (*this) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using Hold = updater::hold_policy::Operation;

// Tries `attempt` (which gives ERROR_SUCCESS or the call's Windows error number) again while it is
// refused by a passing hold, with the launcher's policy and limits; gives the last attempt's
// result. The probe of the launcher's lock does not wait: a held lock is the launcher's run.
DWORD whileHeld(Hold operation, const std::function<DWORD()>& attempt);

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// `folder` + "\" + `relative` (UTF-8, either separator), as the system takes it: in extended
// form ("\\?\") where it reaches the classic length limit.
std::wstring joinPath(const std::wstring& folder, std::string_view relative);
// A path without its extended-form prefix.
std::wstring withoutExtendedPrefix(std::wstring path);

// The system's message for a Windows error number, in US English when it has one.
std::string systemMessage(DWORD code);

UcError systemError(std::string operation, const std::wstring& path, DWORD code);

bool pathExists(const std::wstring& path);
bool isFolder(const std::wstring& path);

// The folder that holds the running program's executable, as the system names it.
UcError runningProgramFolder(std::wstring* folder);

// Writes `bytes` to a new file at `path` and flushes it to disk before closing it.
UcError writeFlushed(const std::wstring& path, std::string_view bytes);
// Replaces the file's bytes from `offset` on with `bytes` (cut there first) and flushes them.
UcError writeFlushedAt(const std::wstring& path, std::uint64_t offset, std::string_view bytes);
// Writes `bytes` under a temporary name beside `path`, flushes, then renames it to `path`: a crash
// leaves either the old file or the whole new one.
UcError replaceFlushed(const std::wstring& path, std::string_view bytes);
UcError renamePath(const std::wstring& from, const std::wstring& to);
// Renames a folder; a folder already at `to` is an error.
UcError renameFolder(const std::wstring& from, const std::wstring& to);
// Copies a file and flushes the copy to disk; gives its size and, with `sha256`, the SHA-256 of
// the bytes read, hashed as they are copied.
UcError copyFlushed(const std::wstring& from, const std::wstring& to, std::uint64_t* size,
                    std::string* sha256 = nullptr);
// Gives `to` the last-write time and the attributes (read-only, hidden, system, archive) of
// `from`.
UcError copyTimeAndAttributes(const std::wstring& from, const std::wstring& to);
// Removes a file or a folder with everything in it; one that is not there is no error.
UcError removeAll(const std::wstring& path);
// Creates the folders above `file` that are missing.
UcError createParentFolders(const std::wstring& file);
// The whole of a small file; nothing when it is not there.
std::optional<std::string> readSmallFile(const std::wstring& path, UcError* error);

// The size and SHA-256 (lowercase hexadecimal) of a file as read from disk.
UcError hashFile(const std::wstring& path, std::uint64_t* size, std::string* sha256);

// The SHA-256 of bytes in memory; empty when the system offers none.
std::string sha256Of(const void* data, std::size_t size);

// 32 random hexadecimal digits from the system's generator; empty when it offers none.
std::string randomIdentity();

// Whether a running launcher holds the installation's lock (.launcher_lock).
bool launcherHoldsLock(const std::wstring& folder);

// The entry with each existing element reached through a short (8.3) name spelled in full, for an
// entry with a "~"; the entry itself otherwise.
std::string resolveShortNames(const std::wstring& folder, std::string_view entry);

}  // namespace update_client

// The library's handles.
struct UcInstallation {
  std::wstring folder;  // absolute, without a trailing separator
  // The application's handle and each staging begun in it: the last to let go frees it, so that
  // a staging outlives an early ucClose.
  std::atomic<std::uint32_t> holders{1};
};

namespace update_client {
// Lets go of one hold on the installation; the last frees it.
void releaseInstallation(UcInstallation* installation);
}  // namespace update_client

struct UcStaging {
  // Holds the installation for as long as the staging lives.
  explicit UcStaging(UcInstallation* held) : installation(held) { ++installation->holders; }
  ~UcStaging() { update_client::releaseInstallation(installation); }
  UcStaging(const UcStaging&) = delete;
  UcStaging& operator=(const UcStaging&) = delete;

  UcInstallation* installation = nullptr;
  update_client::UniqueFile lock;
  std::string list;  // the entries added, one a line
  std::vector<std::string> entries;
  std::set<std::string> keys;  // destination keys, to refuse a repeated destination
  UcError failed;              // the first file that could not be added: no commit then
};
