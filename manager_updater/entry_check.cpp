#include "entry_check.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "file_system.h"
#include "run_log.h"

namespace updater {
namespace {

Error unsafePath(std::string_view entry) {
  std::string quoted = "\"";
  quoted += entry;
  quoted += '"';
  return Error{"unsafe path", std::move(quoted), std::nullopt, std::nullopt, {}};
}

bool sameDestination(std::string_view path, std::string_view other_path) {
  std::string key, other_key;
  formDestinationKey(path, key);
  formDestinationKey(other_path, other_key);
  win32::foldNonAsciiCase(key);
  win32::foldNonAsciiCase(other_key);
  return key == other_key;
}

// Whether an entry with a short name may be written, in long names: every short name of it names
// something that exists now (the run makes files that Windows names too: the record, the own
// file's leftover), the long form passes the same rules, it is not the launcher's own file (which
// the run renames), and its staged file lies at the same place in the source folder.
bool isSafeShortNameEntry(const fs::LongNames& destination, const EntryRules& rules, OwnFile& own) {
  if (destination.unresolved_short_name || !isSafeDestination(destination.path, rules) ||
      namesOwnFile(own, destination.path)) {
    return false;
  }
  const fs::LongNames source = fs::inLongNames(rules.source_folder, destination.path);
  // A staged file that is missing is the source check's to report.
  return source.unresolved_short_name || sameDestination(source.path, destination.path);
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

  std::string sourcePath(std::string_view folder) const {
    if (folder.empty()) return src_path_.substr(0, src_path_.size() - 1);
    return src_path_ + std::string(folder);
  }

  // Whether the source folder or a folder on the way to `folder` in it is a link or a junction.
  bool passesLink(std::string_view folder) {
    bool link = isLink("");
    forEachLevel(folder, [&](std::string_view level) {
      link = link || isLink(level);
      return !link;
    });
    return link;
  }

  // How many elements deep a file stands where a folder on the way to `folder` must be, 0 for
  // none; none is asked about below one that is missing.
  size_t fileInTheWay(std::string_view folder) {
    size_t depth = 0;
    size_t file_depth = 0;
    forEachLevel(folder, [&](std::string_view level) {
      ++depth;
      const auto [found, added] = destination_levels_.try_emplace(std::string(level), Level{});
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
    const auto [found, added] = source_links_.try_emplace(std::string(level), false);
    if (added) {
      const std::expected<DWORD, DWORD> attributes = fs::attributesAt(sourcePath(level));
      found->second = attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    return found->second;
  }

  struct Level {
    bool missing = false;
    bool file = false;
  };
  const std::string& src_path_;
  std::unordered_map<std::string, bool> source_links_;
  std::unordered_map<std::string, Level> destination_levels_;
};

// How many elements deep the earlier entry's file lies that stands in entry `i`'s way.
size_t fileElements(const EntryList& update_files, const WrittenDestinations& written,
                    const std::vector<FileInTheWay>& files_in_the_way, std::uint32_t i) {
  const auto found = std::find_if(files_in_the_way.begin(), files_in_the_way.end(),
                                  [&](const FileInTheWay& row) { return row.first == i; });
  if (found == files_in_the_way.end()) return 1;
  std::string key;
  formDestinationKey(written.of(update_files, found->second), key);
  return static_cast<size_t>(std::count(key.begin(), key.end(), '/'));
}

}  // namespace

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
    fs::LongNames long_names = fs::inLongNames("", destination);
    if (!isSafeShortNameEntry(long_names, rules, own)) return std::unexpected(unsafePath(entry));
    if (long_names.path != destination)
      written.resolved.emplace_back(i, std::move(long_names.path));
  }
  return written;
}

std::vector<bool> checkUpdateFiles(const EntryList& update_files,
                                   const WrittenDestinations& written, const std::string& src_path,
                                   bool resumes) {
  std::vector<FileInTheWay> files_in_the_way;
  const std::vector<DestinationClash> clashes =
      findDestinationClashes(update_files, win32::foldNonAsciiCase, written, &files_in_the_way);
  std::vector<bool> moved_earlier(resumes ? update_files.size() : 0, false);
  FolderLevels levels(src_path);
  std::string key, folder_key = "\x01", folder;  // no key's folder: the first entry enters its own
  bool below_link = false;
  size_t file_depth = 0;
  std::string src_file_path;
  for (std::uint32_t i = 0; i < update_files.size(); ++i) {
    const std::string_view moved_file = update_files[i];
    if (moved_file.empty()) run_log::fatal(systemError("open", "", ERROR_FILE_NOT_FOUND));
    const std::string_view destination = written.of(update_files, i);
    formDestinationKey(destination, key);
    win32::foldNonAsciiCase(key);
    // Entries of one folder mostly follow one another: its levels are looked at once for them.
    if (const std::string_view entry_folder = splitKey(key).folder_key;
        entry_folder != folder_key) {
      folder_key.assign(entry_folder);
      (void)formDestination(destination, folder);
      folder.resize(folder_key.empty() ? 0 : std::min(folder.size(), folder.rfind('\\')));
      below_link = levels.passesLink(folder);
      file_depth = levels.fileInTheWay(folder);
    }
    src_file_path.assign(src_path).append(moved_file);
    const auto refuse = [&](const char* detail) {
      run_log::fatal("Moving Failed: ",
                     Error{"rename", src_file_path, std::string(moved_file), std::nullopt, detail});
    };
    if (below_link) refuse("passes through a link");
    const win32::Result<DWORD> attributes = fs::sourceAttributes(src_file_path, moved_file);
    if (!attributes) {
      if (resumes && fs::meansNotFound(attributes.error())) {
        moved_earlier[i] = true;
        continue;
      }
      run_log::fatal("Moving Failed: ", attributes.error());
    }
    if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) refuse("is a link");
    if (*attributes & FILE_ATTRIBUTE_DIRECTORY) refuse("is a directory");
    const DestinationClash clash = clashes[i];
    // The first move has taken the source away by the time the second would run.
    if (clash == DestinationClash::kRepeated) {
      run_log::fatal("Moving Failed: ",
                     renameError(src_file_path, std::string(moved_file), ERROR_FILE_NOT_FOUND));
    }
    if (clash == DestinationClash::kFileInTheWay || file_depth > 0) {
      // The folder below the file cannot be made, or the placeholder in it created.
      const auto [op, path] = blockedPlacement(
          destination,
          file_depth > 0 ? file_depth : fileElements(update_files, written, files_in_the_way, i));
      run_log::fatal(systemError(op, path, ERROR_PATH_NOT_FOUND));
    }
    // The folder that an earlier entry's move makes stands there by the time this one moves.
    if (clash == DestinationClash::kFolderInTheWay) {
      run_log::fatal("Moving Failed: ",
                     renameError(src_file_path, std::string(moved_file), ERROR_ACCESS_DENIED));
    }
  }
  return moved_earlier;
}

}  // namespace updater
