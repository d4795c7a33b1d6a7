#include "entry_check.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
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

// The first entry, in list order, that could not be moved, with the line its move would write.
struct FirstFault {
  size_t index = std::numeric_limits<size_t>::max();
  std::optional<Error> error;
  bool moving_failed = true;  // under "Moving Failed: ", else the error alone

  bool isBefore(size_t i) const { return index < i; }
  void note(size_t i, Error found, bool under_moving_failed = true) {
    if (isBefore(i) || index == i) return;
    index = i;
    error = std::move(found);
    moving_failed = under_moving_failed;
  }
};

// What is known of one folder of the entries: the names in it on either side, each listed once,
// and what stands in the way of every entry in it.
class FolderCheck {
 public:
  explicit FolderCheck(const std::string& src_path) : src_path_(src_path) {}

  void enter(std::string_view folder) {
    below_link_ = checkSourceLevels(folder);
    file_in_the_way_ = checkDestinationLevels(folder);
    source_listed_ =
        !below_link_ && fs::listFolder(sourcePath(folder), win32::foldNonAsciiCase, source_names_);
    destination_listed_ =
        !file_in_the_way_ && fs::listFolder(folder, win32::foldNonAsciiCase, destination_names_);
  }

  bool belowLink() const { return below_link_; }
  bool fileInTheWay() const { return file_in_the_way_; }
  // The attributes of a staged file, when the folder's listing holds it.
  std::optional<DWORD> listedSource(std::string_view name_key) const {
    if (!source_listed_) return std::nullopt;
    const fs::ListedName* found = fs::findListed(source_names_, name_key);
    if (!found) return std::nullopt;
    return found->attributes;
  }
  bool destinationIsFolder(std::string_view name_key) const {
    if (!destination_listed_) return false;
    const fs::ListedName* found = fs::findListed(destination_names_, name_key);
    return found && (found->attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

 private:
  std::string sourcePath(std::string_view folder) const {
    if (folder.empty()) return src_path_.substr(0, src_path_.size() - 1);
    return src_path_ + std::string(folder);
  }

  // Whether the source folder or a folder on the way to `folder` in it is a link or a junction:
  // each asked about once in a run.
  bool checkSourceLevels(std::string_view folder) {
    bool link = isLink(source_levels_, "");
    forEachLevel(folder, [&](std::string_view level) {
      link = link || isLink(source_levels_, level);
      return !link;
    });
    return link;
  }
  bool isLink(std::unordered_map<std::string, bool>& known, std::string_view level) {
    const auto [found, added] = known.try_emplace(std::string(level), false);
    if (added) {
      const std::expected<DWORD, DWORD> attributes = fs::attributesAt(sourcePath(level));
      found->second = attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    return found->second;
  }

  // Whether a file stands where a folder on the way to `folder` must be: each level asked about
  // once in a run, and none below one that is missing.
  bool checkDestinationLevels(std::string_view folder) {
    bool file = false;
    forEachLevel(folder, [&](std::string_view level) {
      const auto [found, added] = destination_levels_.try_emplace(std::string(level), Level{});
      if (added) {
        const std::expected<DWORD, DWORD> attributes = fs::attributesAt(level);
        found->second.missing = !attributes;
        found->second.file = attributes && !(*attributes & FILE_ATTRIBUTE_DIRECTORY);
      }
      file = found->second.file;
      return !file && !found->second.missing;
    });
    return file;
  }

  struct Level {
    bool missing = false;
    bool file = false;
  };
  const std::string& src_path_;
  std::unordered_map<std::string, bool> source_levels_;
  std::unordered_map<std::string, Level> destination_levels_;
  std::vector<fs::ListedName> source_names_;
  std::vector<fs::ListedName> destination_names_;
  bool below_link_ = false;
  bool file_in_the_way_ = false;
  bool source_listed_ = false;
  bool destination_listed_ = false;
};

// The entries' indexes, those of one destination folder together (by the hash of its key), in
// list order within it: each folder is entered once.
std::vector<std::uint64_t> byFolder(const EntryList& update_files,
                                    const WrittenDestinations& written) {
  std::vector<std::uint64_t> order;
  order.reserve(update_files.size());
  std::string key;
  for (std::uint32_t i = 0; i < update_files.size(); ++i) {
    formDestinationKey(written.of(update_files, i), key);
    win32::foldNonAsciiCase(key);
    order.push_back(std::uint64_t{keyHash(splitKey(key).folder_key)} << 32 | i);
  }
  std::sort(order.begin(), order.end());
  return order;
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
  const std::vector<DestinationClash> clashes =
      findDestinationClashes(update_files, win32::foldNonAsciiCase, written);
  std::vector<bool> moved_earlier(resumes ? update_files.size() : 0, false);
  FirstFault first;
  FolderCheck folder_check(src_path);
  std::string folder_key = "\x01";  // no key's folder: the first entry enters its folder
  std::string key, folder;
  std::string src_file_path;
  for (const std::uint64_t ordered : byFolder(update_files, written)) {
    const auto i = static_cast<std::uint32_t>(ordered);
    if (first.isBefore(i)) continue;
    const std::string_view moved_file = update_files[i];
    if (moved_file.empty()) {
      first.note(i, systemError("open", "", ERROR_FILE_NOT_FOUND), false);
      continue;
    }
    const std::string_view destination = written.of(update_files, i);
    formDestinationKey(destination, key);
    win32::foldNonAsciiCase(key);
    const KeyParts parts = splitKey(key);
    if (parts.folder_key != folder_key) {
      folder_key.assign(parts.folder_key);
      (void)formDestination(destination, folder);
      folder.resize(std::min(folder.size(), folder.rfind('\\')));
      if (parts.folder_key.empty()) folder.clear();
      folder_check.enter(folder);
    }
    src_file_path.assign(src_path).append(moved_file);
    if (folder_check.belowLink()) {
      first.note(i, Error{"rename", src_file_path, std::string(moved_file), std::nullopt,
                          "passes through a link"});
      continue;
    }
    // An entry with a short name, or one that the listing does not hold, is asked about alone.
    std::optional<DWORD> attributes;
    if (moved_file.find('~') == std::string_view::npos) {
      attributes = folder_check.listedSource(parts.name_key);
    }
    if (!attributes) {
      const win32::Result<DWORD> asked = fs::sourceAttributes(src_file_path, moved_file);
      if (!asked) {
        if (resumes && fs::meansNotFound(asked.error())) {
          moved_earlier[i] = true;
          continue;
        }
        first.note(i, asked.error());
        continue;
      }
      attributes = *asked;
    }
    const char* refused = nullptr;
    if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      refused = "is a link";
    } else if (*attributes & FILE_ATTRIBUTE_DIRECTORY) {
      refused = "is a directory";
    }
    if (refused) {
      first.note(i, Error{"rename", src_file_path, std::string(moved_file), std::nullopt, refused});
      continue;
    }
    const DestinationClash clash = clashes[i];
    // The first move has taken the source away by the time the second would run.
    if (clash == DestinationClash::kRepeated) {
      first.note(i, renameError(src_file_path, std::string(moved_file), ERROR_FILE_NOT_FOUND));
    } else if (clash == DestinationClash::kFileInTheWay || folder_check.fileInTheWay()) {
      // The folder cannot be made; the placeholder in it cannot be created.
      first.note(i, systemError("open", std::string(moved_file), ERROR_PATH_NOT_FOUND), false);
    } else if (clash == DestinationClash::kFolderInTheWay ||
               folder_check.destinationIsFolder(parts.name_key)) {
      first.note(i, renameError(src_file_path, std::string(moved_file), ERROR_ACCESS_DENIED));
    }
  }
  if (first.error) {
    if (first.moving_failed) run_log::fatal("Moving Failed: ", *first.error);
    run_log::fatal(*first.error);
  }
  return moved_earlier;
}

}  // namespace updater
