// The library's file operations over the platform layer, their failures as UcError (operation,
// path, Windows error number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto.h"
#include "handle.h"
#include "long_path.h"
#include "passing_hold.h"
#include "text.h"
#include "update_client.h"
#include "windows_api.h"

namespace update_client {

using platform::randomIdentity;
using platform::systemMessage;
using platform::toUtf8;
using platform::toWide;
using platform::UniqueFile;
using platform::whileHeld;
using platform::withoutExtendedPrefix;

using Hold = platform::hold_policy::Operation;

// `folder` + "\" + `relative` (UTF-8, either separator), as the system takes it: in extended
// form ("\\?\") where it reaches the classic length limit.
std::wstring joinPath(const std::wstring& folder, std::string_view relative);
UcError systemError(std::string operation, const std::wstring& path, DWORD code);

bool pathExists(const std::wstring& path);
bool isFolder(const std::wstring& path);

// What is at `path`: whether a folder, its size and last-write time (FILETIME ticks); none when
// nothing can be read there (GetLastError says why).
struct PathFacts {
  bool folder = false;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
};
std::optional<PathFacts> pathFacts(const std::wstring& path);
// The size of the regular file at `path`; none for a folder or nothing.
std::optional<std::uint64_t> regularFileSize(const std::wstring& path);

// An error of `code` about `path` (a file, an entry, a URL) with what was found there.
UcError errorAt(UcCode code, std::string path, std::string found);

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

// Whether a running launcher holds the installation's lock (.launcher_lock).
bool launcherHoldsLock(const std::wstring& folder);

// The entry with each existing element reached through a short (8.3) name spelled in full, for an
// entry with a "~"; the entry itself otherwise.
std::string resolveShortNames(const std::wstring& folder, std::string_view entry);

}  // namespace update_client
