/*
 * Reads, writes, copies, hashes, renames and removes files on Windows, and turns failures into a
 * UcError with the step, the path and the Windows code. Files are opened through openWhileHeld,
 * except for the launcher's lock; it leaves the reason of a failure in GetLastError(), which the
 * caller packs into systemError. Copying and hashing share one block reader, readEach, which feeds
 * a callback. A replacement is written and flushed under a temporary name and only then renamed,
 * and its guarantee rests on that order. No state is kept between calls.
 */
#include "client_files.h"

#include <algorithm>

#include "client_rules.h"
#include "crypto.h"
#include "file_write.h"
#include "folder_listing.h"
#include "installation_files.h"
#include "paths.h"
#include "process.h"
#include "system_path.h"

namespace update_client {
namespace {

namespace names = updater::installation_files;

// With every sharing right granted, the open also succeeds while another process has the file open
// for writing, and it does not stop others from renaming or deleting it meanwhile.
constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The first code means the last element is missing, the second that a folder above it is; both
// count as absence.
bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The temporary name beside `path` under which replaceFlushed writes it.
std::wstring temporaryPath(const std::wstring& path) {
  // For "C:\app\state.json" the last separator is at 6, so the prefix goes in at 7, before
  // "state.json". The result stays in the same folder, and so on the same volume, which the later
  // rename needs. A path without a separator gets the prefix at its start.
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t name = slash == std::wstring::npos ? 0 : slash + 1;
  return path.substr(0, name) + toWide(own_files::kTemporaryPrefix) + path.substr(name);
}

using platform::Sha256;

// Opens a file, waiting out a passing hold; GetLastError() tells why when it gives none.
UniqueFile openWhileHeld(const std::wstring& path, DWORD access, DWORD sharing, DWORD creation,
                         DWORD flags) {
  UniqueFile file;
  // The lambda may run more than once; each attempt assigns `file` anew, so the handle kept
  // belongs to the last attempt.
  const DWORD code = whileHeld(Hold::ordinary, [&]() -> DWORD {
    file =
        UniqueFile(CreateFileW(path.c_str(), access, sharing, nullptr, creation, flags, nullptr));
    return file ? ERROR_SUCCESS : GetLastError();
  });
  // Set again because work done since the failed attempt may have changed the thread's last error,
  // and callers read it right after this returns.
  SetLastError(code);
  return file;
}

UniqueFile openToRead(const std::wstring& path) {
  // Sharing only reading makes the open fail while someone has the file open for writing, and
  // keeps new writers out until it is closed, so the bytes cannot change in the middle of a copy
  // or a hash.
  return openWhileHeld(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN);
}

// Reads a file from its start to its end in blocks, handing each to `each` (which may stop the
// reading by returning false), and gives the number of bytes read.
template <typename Each>
UcError readEach(const UniqueFile& file, const std::wstring& path, std::uint64_t* size,
                 Each&& each) {
  // One block of 1 MiB on the heap, reused for each read; too large for the stack.
  std::vector<char> buffer(1 << 20);
  *size = 0;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return systemError("read", path, GetLastError());
    }
    // A successful read of zero bytes is the end of the file. An empty file ends here at once,
    // with a size of 0 and no call of `each`.
    if (read == 0) return {};
    // A refusal by the callback becomes an error here, so a stopped reading cannot pass for a
    // complete one. The refused block is not counted in `size`. A caller that knows a better
    // reason keeps it itself, as copyFlushed does.
    if (!each(buffer.data(), read)) return systemError("read", path, ERROR_WRITE_FAULT);
    *size += read;
  }
}

}  // namespace

std::wstring joinPath(const std::wstring& folder, std::string_view relative) {
  std::wstring path = folder + L"\\" + toWide(relative);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // A short path goes back with any "." or ".." still in it, since the system resolves those in
  // the classic form.
  if (path.size() < platform::kClassicPathLimit) return path;
  // Deep installations work without the system-wide long-path setting: the extended form, in
  // which the system resolves no "." or "..", so they are resolved first.
  std::string slashed(relative);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  path = folder + L"\\" + toWide(updater::cleanSlashPath(slashed));
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // The casts rely on wchar_t being 16 bits wide on Windows, the same as char16_t.
  const std::u16string extended = platform::extendedLengthPath(
      std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  return {reinterpret_cast<const wchar_t*>(extended.data()), extended.size()};
}

std::optional<PathFacts> pathFacts(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  PathFacts facts;
  facts.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. A high part of 1 and
  // a low part of 5 give 4294967301.
  facts.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  facts.written = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                  data.ftLastWriteTime.dwLowDateTime;
  return facts;
}

std::optional<std::uint64_t> regularFileSize(const std::wstring& path) {
  const std::optional<PathFacts> facts = pathFacts(path);
  if (!facts || facts->folder) return std::nullopt;
  return facts->size;
}

// Leaves `operation` and `system_error` at their defaults; systemError is the one that fills them.
UcError errorAt(UcCode code, std::string path, std::string found) {
  UcError error;
  error.code = code;
  error.path = std::move(path);
  error.found = std::move(found);
  return error;
}

UcError systemError(std::string operation, const std::wstring& path, DWORD code) {
  UcError error;
  error.code = UcCode::system;
  error.operation = std::move(operation);
  error.path = toUtf8(path);
  error.system_error = code;
  return error;
}

bool pathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit included, so it must be ruled
  // out before that bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

UcError runningProgramFolder(std::wstring* folder) {
  const std::wstring path = platform::ownProgramPath();
  if (path.empty()) return systemError("GetModuleFileName", L"", GetLastError());
  // "C:\app\run.exe" gives "C:\app". For "C:\run.exe" the separator is at 2 with a colon before
  // it, so three characters are kept: "C:\".
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos)
    return systemError("GetModuleFileName", path, ERROR_BAD_PATHNAME);
  // A drive's root keeps its separator: "C:" alone is the drive's current folder.
  *folder = path.substr(0, slash > 0 && path[slash - 1] == L':' ? slash + 1 : slash);
  return {};
}

// Writes `bytes` from the file's current place on, then flushes.
UcError writeAllFlushed(const UniqueFile& file, const std::wstring& path, std::string_view bytes) {
  if (const platform::WriteFailure failed = platform::writeAllFlushed(file.get(), bytes)) {
    return systemError(failed.step, path, failed.code);
  }
  return {};
}

UcError writeFlushed(const std::wstring& path, std::string_view bytes) {
  // No sharing keeps others from opening the half-written file. CREATE_ALWAYS empties a file
  // already there. The handle closes on return, so replaceFlushed can rename the file afterwards.
  const UniqueFile file =
      openWhileHeld(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return systemError("open", path, GetLastError());
  return writeAllFlushed(file, path, bytes);
}

UcError writeFlushedAt(const std::wstring& path, std::uint64_t offset, std::string_view bytes) {
  // OPEN_EXISTING makes a missing file an error instead of creating one.
  const UniqueFile file =
      openWhileHeld(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!file) return systemError("open", path, GetLastError());
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  // Cutting leaves the file pointer at `offset`, where the write then goes on. A file of 100 bytes
  // given 10 bytes at offset 60 ends with 70. An offset past the end lengthens the file up to it
  // first.
  if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
    return systemError("write", path, GetLastError());
  }
  return writeAllFlushed(file, path, bytes);
}

UcError replaceFlushed(const std::wstring& path, std::string_view bytes) {
  const std::wstring temporary = temporaryPath(path);
  // The bytes must be on disk before the rename; otherwise a power cut could leave the final name
  // on a file with missing content. A temporary file left from an earlier attempt is simply
  // overwritten.
  if (UcError error = writeFlushed(temporary, bytes); !error.ok()) return error;
  return renamePath(temporary, path);
}

// A rename's error names both paths.
UcError renameError(const std::wstring& from, const std::wstring& to, DWORD code) {
  return systemError("rename", from + L" " + to, code);
}

// A rename that waits out a passing hold on either path.
UcError moveWhileHeld(const std::wstring& from, const std::wstring& to, DWORD flags) {
  const DWORD code = whileHeld(Hold::ordinary, [&]() -> DWORD {
    return MoveFileExW(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
  });
  return code == ERROR_SUCCESS ? UcError{} : renameError(from, to, code);
}

UcError renamePath(const std::wstring& from, const std::wstring& to) {
  // Write-through makes the call return only once the move has reached the disk.
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into a
  // copy that could stop halfway.
  return moveWhileHeld(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

UcError renameFolder(const std::wstring& from, const std::wstring& to) {
  return moveWhileHeld(from, to, MOVEFILE_WRITE_THROUGH);
}

UcError copyFlushed(const std::wstring& from, const std::wstring& to, std::uint64_t* size,
                    std::string* sha256) {
  // Opened before the destination, so a source that is missing or held does not cost the file
  // already at `to`.
  const UniqueFile source = openToRead(from);
  if (!source) return systemError("open", from, GetLastError());
  const UniqueFile copy = openWhileHeld(to, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!copy) return systemError("open", to, GetLastError());
  Sha256 hash;
  if (sha256 != nullptr && !hash.ready()) {
    return systemError("BCryptCreateHash", from, ERROR_NOT_SUPPORTED);
  }
  // Kept outside the callback, which can only answer true or false, so that a failed write keeps
  // its own path and code.
  UcError write_error;
  const UcError read_error = readEach(source, from, size, [&](const char* bytes, DWORD read) {
    if (sha256 != nullptr && !hash.add(bytes, read)) return false;
    DWORD written = 0;
    if (WriteFile(copy.get(), bytes, read, &written, nullptr) && written == read) return true;
    write_error = systemError("write", to, GetLastError());
    return false;
  });
  // Checked first: after a failed write readEach also reports an error, but one that names the
  // source and a read. A failed hash sets no write error and comes out as that read error.
  if (!write_error.ok()) return write_error;
  if (!read_error.ok()) return read_error;
  if (!FlushFileBuffers(copy.get())) return systemError("flush", to, GetLastError());
  // Handed out only after the flush, so a caller gets a hash only for a copy that was completed.
  if (sha256 != nullptr) *sha256 = hash.finish();
  return {};
}

UcError copyTimeAndAttributes(const std::wstring& from, const std::wstring& to) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &data)) {
    return systemError("open", from, GetLastError());
  }
  {
    const UniqueFile file = openWhileHeld(to, FILE_WRITE_ATTRIBUTES, 0, OPEN_EXISTING, 0);
    if (!file) return systemError("open", to, GetLastError());
    // The null arguments leave the creation and last-access times of `to` as they are.
    if (!SetFileTime(file.get(), nullptr, nullptr, &data.ftLastWriteTime)) {
      return systemError("write", to, GetLastError());
    }
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE;
  // Bits such as directory or compressed are dropped. A read-only, compressed source gives
  // read-only alone; a source that is only compressed gives 0, which is set as
  // FILE_ATTRIBUTE_NORMAL, the value for a file with no other attribute.
  const DWORD attributes = data.dwFileAttributes & kKept;
  if (!SetFileAttributesW(to.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes)) {
    return systemError("write", to, GetLastError());
  }
  return {};
}

UcError removeAll(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return isNotFound(code) ? UcError{} : systemError("remove", path, code);
  }
  // Windows refuses to delete something read-only. The result is not checked, because the deletion
  // below reports the failure if the attribute stays.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (platform::isFolderToEmpty(attributes)) {
    // Contents go before their folder, since RemoveDirectoryW takes only an empty one. The first
    // failure ends the work, and what was removed before it stays removed.
    for (const platform::FolderEntry& entry : platform::listFolder(path).entries) {
      if (UcError error = removeAll(path + L"\\" + entry.name); !error.ok()) return error;
    }
    const DWORD code = whileHeld(Hold::removal, [&]() -> DWORD {
      return RemoveDirectoryW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
    });
    return code == ERROR_SUCCESS ? UcError{} : systemError("remove", path, code);
  }
  const DWORD code = whileHeld(Hold::removal, [&]() -> DWORD {
    return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
  });
  // The file may have vanished since its attributes were read, which is the result wanted anyway.
  return code == ERROR_SUCCESS || isNotFound(code) ? UcError{} : systemError("remove", path, code);
}

UcError createParentFolders(const std::wstring& file) {
  const std::size_t slash = file.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash == 0) return {};
  const std::wstring folder = file.substr(0, slash);
  if (isFolder(folder)) return {};
  // Recurses up to the nearest folder that exists, then creates downwards on the way back. For
  // "C:\a\b\f.txt" with only "C:\a" present, the call for "C:\a\b" finds its parent and returns,
  // and then "b" is created.
  if (UcError error = createParentFolders(folder); !error.ok()) return error;
  // Another process may create the folder between the check above and this call, so its being
  // there already is no failure.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return systemError("mkdir", folder, GetLastError());
  }
  return {};
}

std::optional<std::string> readSmallFile(const std::wstring& path, UcError* error) {
  const UniqueFile file =
      openWhileHeld(path, GENERIC_READ, kAllSharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!file) {
    const DWORD code = GetLastError();
    // A missing file leaves `error` untouched, so the caller tells it from a failed open by an
    // `error` that was ok beforehand.
    if (!isNotFound(code)) *error = systemError("open", path, code);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

UcError hashFile(const std::wstring& path, std::uint64_t* size, std::string* sha256) {
  const UniqueFile file = openToRead(path);
  if (!file) return systemError("open", path, GetLastError());
  Sha256 hash;
  if (!hash.ready()) return systemError("BCryptCreateHash", path, ERROR_NOT_SUPPORTED);
  if (UcError error = readEach(
          file, path, size, [&](const char* bytes, DWORD read) { return hash.add(bytes, read); });
      !error.ok()) {
    return error;
  }
  *sha256 = hash.finish();
  return {};
}

bool launcherHoldsLock(const std::wstring& folder) {
  // A launcher holds its lock open without sharing; a lock file left by a power cut opens.
  const std::wstring lock = joinPath(folder, names::kRunLock);
  // Opened directly, without whileHeld: a held lock is the answer sought here, not something to
  // wait out.
  const UniqueFile file(
      CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file) return false;
  const DWORD code = GetLastError();
  // A missing lock file gives another code and so counts as not held. Access denied counts as
  // held; Windows gives it, for one, for a file whose deletion waits on a handle still open.
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

std::string resolveShortNames(const std::wstring& folder, std::string_view entry) {
  // The short names Windows generates contain a "~", so other entries are spared the disk lookups.
  if (entry.find('~') == std::string_view::npos) return std::string(entry);
  const std::wstring long_folder = platform::longPathName(folder);
  // The longest part of the destination that exists, spelled in full, and the rest as given;
  // ".." is resolved first, as the system resolves it before it looks at any name.
  std::string slashed(entry);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::wstring existing = joinPath(folder, updater::cleanSlashPath(slashed));
  std::wstring rest;
  // Each turn tries a path one element shorter and moves the element cut off to `rest`. With
  // folder "C:\app" and entry "PROGRA~1/new.txt", where new.txt does not exist yet, the first turn
  // finds nothing and `rest` becomes "\new.txt"; the second resolves "C:\app\Program Data", and
  // the result is "Program Data/new.txt".
  while (existing.size() > folder.size()) {
    if (const std::wstring full = withoutExtendedPrefix(platform::longPathName(existing));
        !full.empty()) {
      // What was found must lie below the folder, compared without regard to case as both are
      // spelled in full. Otherwise no relative name can be cut from it, and the entry goes back as
      // given.
      if (long_folder.empty() || full.size() <= long_folder.size() ||
          CompareStringOrdinal(full.c_str(), static_cast<int>(long_folder.size()),
                               long_folder.c_str(), static_cast<int>(long_folder.size()),
                               TRUE) != CSTR_EQUAL) {
        break;
      }
      // The added 1 skips the separator after the folder: for "C:\app", 6 characters long, the
      // relative part starts at 7.
      std::string resolved = toUtf8(full.substr(long_folder.size() + 1) + rest);
      for (char& c : resolved) {
        if (c == '\\') c = '/';
      }
      return resolved;
    }
    const std::size_t slash = existing.find_last_of(L'\\');
    rest.insert(0, existing.substr(slash));
    existing.resize(slash);
  }
  return std::string(entry);
}

std::string sha256Of(const void* data, std::size_t size) {
  // The view only refers to the caller's bytes, so nothing is copied for the hashing.
  return platform::sha256Hex(std::string_view(static_cast<const char*>(data), size));
}

}  // namespace update_client
