#include "file_system.h"

#include <vector>

#include "paths.h"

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
win32::SystemPath& firstScratchPath() {
  static win32::SystemPath path;
  return path;
}
win32::SystemPath& secondScratchPath() {
  static win32::SystemPath path;
  return path;
}

bool meansNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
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

// The names in a folder, "." and ".." left out; read whole before anything in it is removed.
Result<std::vector<std::wstring>> folderNames(const std::string& path, const std::wstring& wide) {
  WIN32_FIND_DATAW found{};
  win32::UniqueFind find(FindFirstFileW((wide + L"\\*").c_str(), &found));
  if (!find) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", path, code));
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(find.get(), &found));
  if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
    return std::unexpected(systemError("readdir", path, code));
  }
  return names;
}

Result<win32::UniqueFile> openFile(const std::string& path, DWORD access, DWORD share,
                                   DWORD disposition) {
  const std::optional<std::wstring> wide = win32::systemPath(path);
  if (!wide) return std::unexpected(invalidArgument("open", path));
  win32::UniqueFile file(CreateFileW(wide->c_str(), access, share, nullptr, disposition,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", path, code));
  }
  return file;
}

}  // namespace

Result<win32::UniqueFile> openForBlockingCheck(const std::string& path) {
  return openFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

Result<win32::UniqueFile> openListForReading(const std::string& path) {
  return openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

bool isMissing(std::string_view path) {
  win32::SystemPath& wide = firstScratchPath();
  if (!wide.assign(path)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  const DWORD code = GetLastError();
  return meansNotFound(code);
}

bool meansNotFound(const Error& error) { return error.code && meansNotFound(*error.code); }

Result<bool> sourceIsFolder(std::string_view from, std::string_view to) {
  win32::SystemPath& wide = firstScratchPath();
  if (!wide.assign(from)) {
    return std::unexpected(invalidRenameArgument(from, to));
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return std::unexpected(renameError(std::string(from), std::string(to), code));
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = win32::systemPath(path);
  if (!wide) return false;
  const std::expected<DWORD, DWORD> attributes = attributesOf(*wide);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string destinationInLongNames(std::string_view entry) {
  const std::wstring folder = win32::fullPathName(L".");
  const std::wstring destination = win32::fullPathName(win32::toWide(entry));
  if (folder.empty() || !destination.starts_with(folder)) return std::string(entry);
  // Long paths go in extended form and come back so; the rest of the work takes them without it.
  const auto longName = [](const std::wstring& full) {
    std::wstring long_name = win32::longPathName(win32::fullPathForSystem(full));
    if (long_name.starts_with(L"\\\\?\\UNC\\")) {
      long_name.erase(0, 6);
      long_name[0] = L'\\';
    } else if (long_name.starts_with(L"\\\\?\\")) {
      long_name.erase(0, 4);
    }
    return long_name;
  };
  // The longest part of the destination that exists, from the folder down: the rest has no names
  // of its own yet, long or short.
  std::wstring existing = destination;
  std::wstring resolved;
  while (existing.size() > folder.size() && (resolved = longName(existing)).empty()) {
    existing.resize(existing.rfind(L'\\'));
  }
  if (resolved.empty()) return std::string(entry);
  resolved += std::wstring_view(destination).substr(existing.size());
  // The working folder in the same form, so that only the entry's part is left.
  const std::wstring long_folder = longName(folder);
  if (long_folder.empty() || !resolved.starts_with(long_folder + L'\\')) {
    return std::string(entry);
  }
  return win32::fromWide(std::wstring_view(resolved).substr(long_folder.size() + 1));
}

Status createFolders(const std::string& dir) {
  for (const std::string& level : folderLevels(dir)) {
    const std::optional<std::wstring> wide = win32::systemPath(level);
    if (!wide) return std::unexpected(invalidArgument("mkdir", level));
    if (CreateDirectoryW(wide->c_str(), nullptr)) continue;
    if (const DWORD code = GetLastError(); !meansAlreadyExists(code)) {
      return std::unexpected(systemError("mkdir", level, code));
    }
  }
  return {};
}

Status createEmptyFile(const std::string& path) {
  Result<win32::UniqueFile> file =
      openFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
  if (!file) return std::unexpected(file.error());
  return {};
}

Status moveReplacing(std::string_view from, std::string_view to) {
  win32::SystemPath& wide_from = firstScratchPath();
  win32::SystemPath& wide_to = secondScratchPath();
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
  const std::optional<std::wstring> wide = win32::systemPath(path);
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
  Status removed = removePath(path);
  if (removed || (removed.error().code && meansNotFound(*removed.error().code))) return {};
  const std::optional<std::wstring> wide = win32::systemPath(path);
  if (!wide) return removed;
  const std::expected<DWORD, DWORD> attributes = attributesOf(*wide);
  if (!attributes) {
    if (meansNotFound(attributes.error())) return {};
    return removed;
  }
  // A link to a folder is no folder of ours to empty: following it would delete what it points to.
  if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY) || (*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return removed;
  }

  std::optional<Error> first_error;
  Result<std::vector<std::wstring>> names = folderNames(path, *wide);
  if (!names) {
    first_error = names.error();
  } else {
    for (const std::wstring& name : *names) {
      Status child = removeTree(path + "\\" + win32::fromWide(name));
      if (!child && !first_error) first_error = child.error();
    }
  }

  Status folder = removePath(path);
  if (folder || (folder.error().code && meansNotFound(*folder.error().code))) return {};
  if (folder.error().code == ERROR_ACCESS_DENIED) {
    // A read-only folder refuses removal; make it writable and try once more.
    if (const std::expected<DWORD, DWORD> now = attributesOf(*wide);
        now && SetFileAttributesW(wide->c_str(), *now & ~FILE_ATTRIBUTE_READONLY)) {
      folder = removePath(path);
      if (folder) return {};
    }
  }
  return std::unexpected(first_error ? *first_error : folder.error());
}

}  // namespace updater::fs
