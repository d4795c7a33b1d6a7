#include "file_system.h"

#include <algorithm>
#include <vector>

#include "file_write.h"
#include "folder_listing.h"
#include "hold_wait.h"
#include "paths.h"
#include "posix_delete.h"
#include "system_errors.h"

namespace updater::fs {
namespace {

constexpr std::string_view kInvalidArgument = "invalid argument";

Error invalidArgument(std::string op, const std::string& path) {
  return fixedError(std::move(op), path, std::string(kInvalidArgument));
}

Error invalidRenameArgument(std::string_view from, std::string_view to) {
  return Error{"rename", std::string(from), std::string(to), std::nullopt,
               std::string(kInvalidArgument)};
}

// Storage for the paths of the calls that run once per listed file, kept from call to call. The
// run has one thread, and none of these calls uses them while another does.
platform::SystemPath& firstScratchPath() {
  static platform::SystemPath path;
  return path;
}
platform::SystemPath& secondScratchPath() {
  static platform::SystemPath path;
  return path;
}

bool meansAlreadyExists(DWORD code) {
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_DIR_NOT_EMPTY;
}

// The attributes of what is at `path`, or the error number of the failed question.
std::expected<DWORD, DWORD> attributesOf(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return std::unexpected(code);
  }
  return attributes;
}

Result<platform::UniqueFile> openFile(const std::string& path, DWORD access, DWORD share,
                                      DWORD disposition) {
  const std::optional<std::wstring> wide = platform::systemPath(path);
  if (!wide) return std::unexpected(invalidArgument("open", path));
  platform::UniqueFile file(CreateFileW(wide->c_str(), access, share, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", path, code));
  }
  return file;
}

// DeleteFileW, else RemoveDirectoryW, for one entry of a tree; a read-only folder is made writable
// and tried once more. A missing entry counts as removed.
Status removeEntryClassically(const std::string& path) {
  Status removed = removePath(path);
  if (removed || meansNotFound(removed.error())) return {};
  if (removed.error().code != ERROR_ACCESS_DENIED) return removed;
  const std::optional<std::wstring> wide = platform::systemPath(path);
  if (!wide) return removed;
  if (const std::expected<DWORD, DWORD> now = attributesOf(*wide);
      now && (*now & FILE_ATTRIBUTE_DIRECTORY) &&
      SetFileAttributesW(wide->c_str(), *now & ~FILE_ATTRIBUTE_READONLY)) {
    Status again = removePath(path);
    if (again) return {};
  }
  return removed;
}

// The removal of one tree. It walks the tree with a stack of its own, so a staged tree of any depth
// is removed without exhausting the thread's stack, and deletes with POSIX semantics while the
// system offers them: the name goes at once, so a file that a scanner holds open with delete
// sharing no longer keeps its folder from being removed. It goes on past what it cannot remove and
// keeps the first error, in the order a depth-first walk meets them.
class TreeRemoval {
 public:
  Status result() const {
    if (first_error_) return std::unexpected(*first_error_);
    return {};
  }

  // Deletes a file, a link or an empty folder, waiting out a passing hold (a folder that is not yet
  // empty included). Once an entry has failed the removal has failed: the rest are tried once.
  void removeEntry(const std::string& path) {
    Status removed = first_error_ ? removeOnce(path)
                                  : hold_wait::whileHeld(hold_policy::Operation::removal,
                                                         [&] { return removeOnce(path); });
    if (!removed) note(removed.error());
  }

  // Empties the folder `path` and removes it.
  void removeFolder(const std::string& path) {
    std::string current = path;
    std::vector<Level> levels;
    enter(current, levels);
    while (!levels.empty()) {
      Level& level = levels.back();
      current.resize(level.path_length);
      if (level.next == level.names.size()) {
        // Every name of the folder has had its turn: the folder itself goes.
        levels.pop_back();
        removeEntry(current);
        continue;
      }
      const FoundName& found = level.names[level.next++];
      current += '\\';
      current += found.name;
      if (platform::isFolderToEmpty(found.attributes)) {
        enter(current, levels);
      } else {
        removeEntry(current);
      }
    }
  }

 private:
  Status removeOnce(const std::string& path) {
    if (posix_delete_offered_) {
      platform::SystemPath& wide = firstScratchPath();
      if (!wide.assign(path)) return std::unexpected(invalidArgument("remove", path));
      // Links are opened as themselves, never followed; folders need backup semantics to open.
      platform::UniqueFile entry(CreateFileW(
          wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!entry) {
        const DWORD code = GetLastError();
        if (meansNotFound(code)) return {};
        return win32::failure("remove", path, code);
      }
      platform::FileDispositionInfoEx disposition{platform::kDispositionDelete |
                                                  platform::kDispositionPosixSemantics |
                                                  platform::kDispositionIgnoreReadOnly};
      if (SetFileInformationByHandle(entry.get(), platform::kFileDispositionInfoEx, &disposition,
                                     sizeof disposition)) {
        return {};
      }
      const DWORD code = GetLastError();
      if (!system_errors::posixDeleteUnavailable(code)) return win32::failure("remove", path, code);
      // Every entry lies on the source folder's volume (links are not followed): one answer
      // holds for the whole tree.
      posix_delete_offered_ = false;
    }
    return removeEntryClassically(path);
  }

  struct FoundName {
    std::string name;
    DWORD attributes;
  };
  // One folder on the way down: its names, read whole before anything in it is removed.
  struct Level {
    size_t path_length;
    std::vector<FoundName> names;
    size_t next = 0;
  };

  [[gnu::noinline]] void note(Error error) {
    if (!first_error_) first_error_ = std::move(error);
  }
  [[gnu::noinline]] void noteSystemError(const char* op, const std::string& path, DWORD code) {
    if (!first_error_) first_error_ = systemError(op, path, code);
  }

  void enter(const std::string& path, std::vector<Level>& levels) {
    levels.push_back({path.size(), {}, 0});
    readNames(path, levels.back().names);
  }

  // The names in a folder with their attributes, "." and ".." left out. A folder that cannot be
  // listed reads "open FOLDER: message"; a listing that fails midway "read FOLDER: message".
  void readNames(const std::string& path, std::vector<FoundName>& names) {
    const std::optional<std::wstring> wide = platform::systemPath(path);
    if (!wide) return note(invalidArgument("open", path));
    const platform::FolderListing listing = platform::listFolder(*wide);
    for (const platform::FolderEntry& entry : listing.entries) {
      names.push_back({platform::toUtf8(entry.name), entry.attributes});
    }
    if (listing.code != 0) noteSystemError(listing.opened ? "read" : "open", path, listing.code);
  }

  std::optional<Error> first_error_;
  bool posix_delete_offered_ = true;
};

}  // namespace

Result<platform::UniqueFile> openForBlockingCheck(const std::string& path) {
  return openFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

Result<platform::UniqueFile> openListForReading(const std::string& path) {
  return openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

bool isMissing(std::string_view path) {
  platform::SystemPath& wide = firstScratchPath();
  if (!wide.assign(path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  const DWORD code = GetLastError();
  return meansNotFound(code);
}

bool meansNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

bool meansNotFound(const Error& error) { return error.code && meansNotFound(*error.code); }

Result<DWORD> sourceAttributes(std::string_view from, std::string_view to) {
  platform::SystemPath& wide = firstScratchPath();
  if (!wide.assign(from)) {
    return std::unexpected(invalidRenameArgument(from, to));
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return std::unexpected(renameError(std::string(from), std::string(to), code));
  }
  return attributes;
}

std::expected<DWORD, DWORD> attributesAt(std::string_view path) {
  platform::SystemPath& wide = firstScratchPath();
  if (!wide.assign(path)) return std::unexpected(DWORD{ERROR_INVALID_NAME});
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(GetLastError());
  return attributes;
}

bool isDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = platform::systemPath(path);
  if (!wide) return false;
  const std::expected<DWORD, DWORD> attributes = attributesOf(*wide);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

LongNames inLongNames(std::string_view folder, std::string_view path) {
  const std::wstring prefix = folder.empty() ? std::wstring() : platform::toWide(folder) + L"\\";
  const std::wstring full = prefix + platform::toWide(path);
  LongNames names{std::string(path)};
  // The longest part that exists: the rest has no names of its own yet, long or short.
  size_t resolved = prefix.size();
  for (size_t end = full.size(); end > prefix.size() && end != std::wstring::npos;
       end = full.rfind(L'\\', end - 1)) {
    const std::wstring long_part = platform::longPathName(std::wstring_view(full).substr(0, end));
    if (long_part.empty()) continue;
    // The folder is one element, however the system spells it back.
    const size_t below = prefix.empty() ? 0 : long_part.find(L'\\') + 1;
    names.path = platform::toUtf8(std::wstring_view(long_part).substr(below)) +
                 platform::toUtf8(std::wstring_view(full).substr(end));
    resolved = end;
    break;
  }
  for (size_t start = resolved; start < full.size();) {
    const size_t end = std::min(full.find(L'\\', start), full.size());
    if (start < end && hasShortNameForm(platform::toUtf8(full.substr(start, end - start)))) {
      names.unresolved_short_name = true;
    }
    start = end + 1;
  }
  return names;
}

Status createFolders(const std::string& dir) {
  for (const std::string& level : folderLevels(dir)) {
    const std::optional<std::wstring> wide = platform::systemPath(level);
    if (!wide) return std::unexpected(invalidArgument("mkdir", level));
    if (CreateDirectoryW(wide->c_str(), nullptr)) continue;
    if (const DWORD code = GetLastError(); !meansAlreadyExists(code)) {
      return std::unexpected(systemError("mkdir", level, code));
    }
  }
  return {};
}

Status createEmptyFile(const std::string& path) {
  Result<platform::UniqueFile> file =
      openFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
  if (!file) return std::unexpected(file.error());
  return {};
}

std::optional<DWORD> clearReadOnlyInTheWay(std::string_view path, const Error& refusal) {
  if (!refusal.code || *refusal.code != ERROR_ACCESS_DENIED) return std::nullopt;
  platform::SystemPath& wide = firstScratchPath();
  if (!wide.assign(path)) return std::nullopt;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (!system_errors::readOnlyStandsInTheWay(*refusal.code, attributes)) return std::nullopt;
  if (!SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return std::nullopt;
  return attributes;
}

void restoreAttributes(std::string_view path, DWORD attributes) {
  platform::SystemPath& wide = firstScratchPath();
  if (wide.assign(path)) SetFileAttributesW(wide.c_str(), attributes);
}

Status moveReplacing(std::string_view from, std::string_view to) {
  platform::SystemPath& wide_from = firstScratchPath();
  platform::SystemPath& wide_to = secondScratchPath();
  if (!wide_from.assign(from) || !wide_to.assign(to)) {
    return std::unexpected(invalidRenameArgument(from, to));
  }
  if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    return std::unexpected(renameError(std::string(from), std::string(to), code));
  }
  return {};
}

Status removePath(const std::string& path) {
  const std::optional<std::wstring> wide = platform::systemPath(path);
  if (!wide) return std::unexpected(invalidArgument("remove", path));
  if (DeleteFileW(wide->c_str())) return {};
  DWORD code = GetLastError();
  if (RemoveDirectoryW(wide->c_str())) return {};
  const DWORD folder_code = GetLastError();
  // Both failed: the attributes tell which failure concerns what is really there.
  if (folder_code != code) {
    const std::expected<DWORD, DWORD> attributes = attributesOf(*wide);
    if (!attributes) {
      code = attributes.error();
    } else if (*attributes & FILE_ATTRIBUTE_DIRECTORY) {
      code = folder_code;
    } else if (*attributes & FILE_ATTRIBUTE_READONLY) {
      if (SetFileAttributesW(wide->c_str(), *attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (DeleteFileW(wide->c_str())) return {};
        code = GetLastError();
      }
    }
  }
  return std::unexpected(systemError("remove", path, code));
}

Status removeTree(const std::string& path) {
  if (path.empty()) return {};
  const std::optional<std::wstring> wide = platform::systemPath(path);
  if (!wide) return std::unexpected(invalidArgument("remove", path));
  const std::expected<DWORD, DWORD> attributes = attributesOf(*wide);
  if (!attributes) {
    if (meansNotFound(attributes.error())) return {};
    return std::unexpected(systemError("remove", path, attributes.error()));
  }
  TreeRemoval removal;
  if (platform::isFolderToEmpty(*attributes)) {
    removal.removeFolder(path);
  } else {
    removal.removeEntry(path);
  }
  return removal.result();
}

Result<std::optional<std::string>> readWholeFile(const std::string& path, size_t limit) {
  Result<platform::UniqueFile> file = openFile(
      path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file) {
    if (meansNotFound(file.error())) return std::optional<std::string>();
    return std::unexpected(file.error());
  }
  std::string content;
  constexpr DWORD kChunk = 4096;
  for (DWORD got = kChunk; got != 0 && content.size() < limit;) {
    const size_t before = content.size();
    content.resize(before + kChunk);
    if (!ReadFile(file->get(), content.data() + before, kChunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      return std::unexpected(systemError("read", path, code));
    }
    content.resize(before + got);
  }
  return std::optional<std::string>(std::move(content));
}

Status writeFileFlushed(const std::string& path, std::string_view bytes) {
  Result<platform::UniqueFile> file = openFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (!file) return std::unexpected(file.error());
  // Either step's failure reads "write PATH: message".
  if (const platform::WriteFailure failed = platform::writeAllFlushed(file->get(), bytes)) {
    return std::unexpected(systemError("write", path, failed.code));
  }
  return {};
}

}  // namespace updater::fs
