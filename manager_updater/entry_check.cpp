#include "entry_check.h"

#include <algorithm>
#include <cstdint>

#include "file_system.h"
#include "run_log.h"

namespace updater {
namespace {

[[gnu::noinline]] Error unsafePath(std::string_view entry) {
  std::string quoted = "\"";
  quoted += entry;
  quoted += '"';
  return Error{"unsafe path", std::move(quoted), std::nullopt, std::nullopt, {}};
}

bool sameDestination(std::string_view path, std::string_view other_path) {
  std::string key, other_key;
  formDestinationKey(path, key);
  formDestinationKey(other_path, other_key);
  platform::foldNonAsciiCase(key);
  platform::foldNonAsciiCase(other_key);
  return key == other_key;
}

// Whether an entry with a short name may be written, in long names: every short name of it names
// something that exists now (the run makes files that Windows names too: the record, the own
// file's leftover), the long form passes the same rules, it is not the launcher's own file (which
// the run renames), and its staged file lies at the same place in the source folder.
[[gnu::noinline]] bool isSafeShortNameEntry(const fs::LongNames& destination,
                                            const EntryRules& rules, OwnFile& own) {
  if (destination.unresolved_short_name || !isSafeDestination(destination.path, rules) ||
      namesOwnFile(own, destination.path)) {
    return false;
  }
  const fs::LongNames source = fs::inLongNames(rules.source_folder, destination.path);
  // A staged file that is missing is the source check's to report.
  return source.unresolved_short_name || sameDestination(source.path, destination.path);
}

// Resolves the short names of entry `index`, whose destination is `destination`, and adds its
// long form to `written` when it differs; false when the entry is refused.
[[gnu::noinline]] bool resolveShortNames(std::uint32_t index, const std::string& destination,
                                         const EntryRules& rules, OwnFile& own,
                                         WrittenDestinations& written) {
  fs::LongNames long_names = fs::inLongNames("", destination);
  if (!isSafeShortNameEntry(long_names, rules, own)) return false;
  if (long_names.path != destination) {
    written.resolved.emplace_back(index, std::move(long_names.path));
  }
  return true;
}

// The path of a destination key's folder in `path`'s own spelling, and the key's last element.
struct KeyParts {
  std::string_view folder_key;  // "" for the installation folder itself
  std::string_view name_key;
};

KeyParts splitKey(std::string_view key) {
  const size_t last = key.rfind('/');
  if (last == std::string_view::npos) return {{}, key};
  return {key.substr(0, last), key.substr(last + 1)};
}

// The folders that a path's folder goes through, from the top: "a\b" gives "a", "a\b".
template <typename Visit>
void forEachLevel(std::string_view folder, Visit visit) {
  for (size_t end = 0; end <= folder.size() && !folder.empty(); ++end) {
    if (end == folder.size() || folder[end] == '\\') {
      if (!visit(folder.substr(0, end))) return;
    }
  }
}

// What stands in the folders on the way to the entries' folders, each folder asked about once in
// a run: a link on the source side, a file on the destination side.
class FolderLevels {
 public:
  explicit FolderLevels(const std::string& src_path) : src_path_(src_path) {}

  std::string sourcePath(std::string_view folder) const { return src_path_ + std::string(folder); }

  // Whether a folder on the way to `folder` in the source folder is a link or a junction; the
  // source folder itself is asked about before the list is read.
  [[gnu::noinline]] bool passesLink(std::string_view folder) {
    bool link = false;
    forEachLevel(folder, [&](std::string_view level) {
      link = link || isLink(level);
      return !link;
    });
    return link;
  }

  // How many elements deep a file stands where a folder on the way to `folder` must be, 0 for
  // none; none is asked about below one that is missing.
  [[gnu::noinline]] size_t fileInTheWay(std::string_view folder) {
    size_t depth = 0;
    size_t file_depth = 0;
    forEachLevel(folder, [&](std::string_view level) {
      ++depth;
      const auto [found, added] = findOrAdd(destination_levels_, level);
      if (added) {
        const std::expected<DWORD, DWORD> attributes = fs::attributesAt(level);
        found->second.missing = !attributes;
        found->second.file = attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
      }
      if (found->second.file) file_depth = depth;
      return !found->second.file && !found->second.missing;
    });
    return file_depth;
  }

 private:
  bool isLink(std::string_view level) {
    const auto [found, added] = findOrAdd(source_links_, level);
    if (added) {
      const std::expected<DWORD, DWORD> attributes = fs::attributesAt(sourcePath(level));
      found->second.link = attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    return found->second.link;
  }

  struct Level {
    bool missing = false;
    bool file = false;
    bool link = false;
  };
  const std::string& src_path_;
  // Sorted by folder: a run asks about a few thousand folders at most.
  using Known = std::vector<std::pair<std::string, Level>>;
  static std::pair<Known::iterator, bool> findOrAdd(Known& known, std::string_view level) {
    auto found = std::lower_bound(
        known.begin(), known.end(), level,
        [](const std::pair<std::string, Level>& row, std::string_view l) { return row.first < l; });
    if (found != known.end() && found->first == level) return {found, false};
    return {known.insert(found, {std::string(level), Level{}}), true};
  }
  Known source_links_;
  Known destination_levels_;
};

// Ends the run with the line the entry's move would write: "Moving Failed: rename SRC ENTRY: "
// and the system's message for `code`, or `detail` in its place.
[[noreturn, gnu::noinline]] void moveWouldFail(const std::string& src_file_path,
                                               std::string_view moved_file, DWORD code,
                                               const char* detail = nullptr) {
  Error error = renameError(src_file_path, std::string(moved_file), code);
  if (detail) {
    error.code.reset();
    error.detail = detail;
  }
  run_log::fatal("Moving Failed: ", error);
}

// Ends the run with the line the placement of a file whose folder is blocked by a file
// `file_elements` deep would write.
[[noreturn, gnu::noinline]] void placementWouldFail(std::string_view destination,
                                                    size_t file_elements) {
  const auto [op, path] = blockedPlacement(destination, file_elements);
  run_log::fatal(systemError(op, path, ERROR_PATH_NOT_FOUND));
}

}  // namespace

win32::Status checkSourceFolder(const std::string& folder, const std::string& list_path) {
  // A folder that is missing is the list's reading to report.
  const std::expected<DWORD, DWORD> attributes = fs::attributesAt(folder);
  if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::unexpected(fixedError("open", list_path, "passes through a link"));
  }
  return {};
}

// Only a rollback asks: built for size.
[[gnu::cold]] win32::Status checkNoLinkedSource(const EntryList& entries,
                                                const std::string& src_path) {
  FolderLevels levels(src_path);
  std::string destination;
  for (std::string_view entry : entries) {
    if (entry.ends_with('/')) entry.remove_suffix(1);
    if (!formDestination(entry, destination)) continue;  // the entry rules refuse it
    const size_t last = destination.rfind('\\');
    const std::string path = src_path + std::string(entry);
    const char* detail = nullptr;
    if (last != std::string::npos &&
        levels.passesLink(std::string_view(destination).substr(0, last))) {
      detail = "passes through a link";
    } else if (const std::expected<DWORD, DWORD> attributes = fs::attributesAt(path);
               attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      detail = "is a link";
    }
    if (detail) return std::unexpected(fixedError("open", path, detail));
  }
  return {};
}

win32::Result<WrittenDestinations> findUnsafeEntry(const EntryList& update_files,
                                                   const EntryRules& rules, OwnFile& own) {
  WrittenDestinations written;
  std::string destination;
  for (std::uint32_t i = 0; i < update_files.size(); ++i) {
    const std::string_view entry = update_files[i];
    if (!formDestination(entry, destination) || !isSafeDestination(destination, rules)) {
      return std::unexpected(unsafePath(entry));
    }
    // A short name holds a "~": only such entries pay for asking the system for the long names.
    if (entry.find('~') == std::string_view::npos) continue;
    if (!resolveShortNames(i, destination, rules, own, written)) {
      return std::unexpected(unsafePath(entry));
    }
  }
  return written;
}

bool passesEntryRules(std::string_view entry, const EntryRules& rules, OwnFile& own) {
  std::string destination;
  if (!formDestination(entry, destination) || !isSafeDestination(destination, rules)) return false;
  return entry.find('~') == std::string_view::npos ||
         isSafeShortNameEntry(fs::inLongNames("", destination), rules, own);
}

std::vector<bool> checkUpdateFiles(const EntryList& update_files,
                                   const WrittenDestinations& written, const std::string& src_path,
                                   bool resumes) {
  const std::vector<bool> repeated =
      findRepeatedDestinations(update_files, platform::foldNonAsciiCase, written);
  std::vector<bool> moved_earlier(resumes ? update_files.size() : 0, false);
  FolderLevels levels(src_path);
  std::string key, folder_key = "\x01", folder;  // no key's folder: the first entry enters its own
  // The text before the last element of the entry whose folder was looked at last: an entry that
  // shares it and ends in a name shares that folder, and forms no key.
  std::string_view spelled_folder;
  bool folder_spelled = false;
  bool below_link = false;
  size_t file_depth = 0;
  std::string src_file_path;
  for (std::uint32_t i = 0; i < update_files.size(); ++i) {
    const std::string_view moved_file = update_files[i];
    if (moved_file.empty()) run_log::fatal(systemError("open", "", ERROR_FILE_NOT_FOUND));
    const std::string_view destination = written.of(update_files, i);
    const size_t last_separator = destination.find_last_of("/\\");
    const std::string_view spelled =
        destination.substr(0, last_separator == std::string_view::npos ? 0 : last_separator + 1);
    const std::string_view last_element = destination.substr(spelled.size());
    const bool ends_in_name = last_element != "." && last_element != "..";
    // Entries of one folder mostly follow one another: its levels are looked at once for them.
    if (!ends_in_name || !folder_spelled || spelled != spelled_folder) {
      folder_spelled = ends_in_name;
      spelled_folder = spelled;
      formDestinationKey(destination, key);
      platform::foldNonAsciiCase(key);
      if (const std::string_view entry_folder = splitKey(key).folder_key;
          entry_folder != folder_key) {
        folder_key.assign(entry_folder);
        (void)formDestination(destination, folder);
        folder.resize(folder_key.empty() ? 0 : std::min(folder.size(), folder.rfind('\\')));
        below_link = levels.passesLink(folder);
        file_depth = levels.fileInTheWay(folder);
      }
    }
    src_file_path.assign(src_path).append(moved_file);
    if (below_link) moveWouldFail(src_file_path, moved_file, 0, "passes through a link");
    const win32::Result<DWORD> attributes = fs::sourceAttributes(src_file_path, moved_file);
    if (!attributes) {
      if (resumes && fs::meansNotFound(attributes.error())) {
        moved_earlier[i] = true;
        continue;
      }
      run_log::fatal("Moving Failed: ", attributes.error());
    }
    if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      moveWouldFail(src_file_path, moved_file, 0, "is a link");
    if (*attributes & FILE_ATTRIBUTE_DIRECTORY)
      moveWouldFail(src_file_path, moved_file, 0, "is a directory");
    // The first move has taken the source away by the time the second would run.
    if (repeated[i]) {
      moveWouldFail(src_file_path, moved_file, ERROR_FILE_NOT_FOUND);
    }
    if (file_depth > 0) {
      // The folder below the file cannot be made, or the placeholder in it created.
      placementWouldFail(destination, file_depth);
    }
  }
  return moved_earlier;
}

}  // namespace updater
