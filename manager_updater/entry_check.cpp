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

// What the listings of one folder say about the entries in it, held for those entries alone:
// 12 bytes an entry, whatever else the folder holds.
class FolderNames {
 public:
  static constexpr DWORD kNotListed = INVALID_FILE_ATTRIBUTES;

  // `name_keys(k)` is the key of the k-th entry's last element.
  template <typename NameKey>
  void list(size_t count, NameKey name_key, const std::string& source_folder,
            std::string_view destination_folder, bool list_destination) {
    by_hash_.clear();
    for (std::uint32_t k = 0; k < count; ++k) {
      by_hash_.push_back(std::uint64_t{keyHash(name_key(k))} << 32 | k);
    }
    std::sort(by_hash_.begin(), by_hash_.end());
    source_.assign(count, kNotListed);
    destination_folder_.assign(count, false);
    const auto match = [&](std::string_view key, auto mark) {
      const std::uint64_t hash = std::uint64_t{keyHash(key)} << 32;
      for (auto found = std::lower_bound(by_hash_.begin(), by_hash_.end(), hash);
           found != by_hash_.end() && (*found & ~std::uint64_t{0xFFFFFFFF}) == hash; ++found) {
        const auto k = static_cast<std::uint32_t>(*found);
        if (name_key(k) == key) mark(k);
      }
    };
    if (!fs::listFolder(source_folder, win32::foldNonAsciiCase,
                        [&](std::string_view key, DWORD attributes) {
                          match(key, [&](std::uint32_t k) { source_[k] = attributes; });
                        })) {
      source_.assign(count, kNotListed);
    }
    if (list_destination &&
        !fs::listFolder(destination_folder, win32::foldNonAsciiCase,
                        [&](std::string_view key, DWORD attributes) {
                          if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
                          match(key, [&](std::uint32_t k) { destination_folder_[k] = true; });
                        })) {
      destination_folder_.assign(count, false);
    }
  }

  DWORD source(size_t k) const { return source_[k]; }
  bool destinationIsFolder(size_t k) const { return destination_folder_[k]; }

 private:
  std::vector<std::uint64_t> by_hash_;
  std::vector<DWORD> source_;
  std::vector<bool> destination_folder_;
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
  std::vector<FileInTheWay> files_in_the_way;
  const std::vector<DestinationClash> clashes =
      findDestinationClashes(update_files, win32::foldNonAsciiCase, written, &files_in_the_way);
  std::vector<bool> moved_earlier(resumes ? update_files.size() : 0, false);
  FirstFault first;
  FolderLevels levels(src_path);
  FolderNames names;
  const std::vector<std::uint64_t> order = byFolder(update_files, written);
  const auto indexAt = [&](size_t at) { return static_cast<std::uint32_t>(order[at]); };
  std::string key, other_key, folder, name_key;
  const auto formKey = [&](std::uint32_t index, std::string& into) {
    formDestinationKey(written.of(update_files, index), into);
    win32::foldNonAsciiCase(into);
  };
  std::string src_file_path;
  for (size_t start = 0; start < order.size();) {
    // The run of entries in one folder.
    formKey(indexAt(start), key);
    const std::string folder_key(splitKey(key).folder_key);
    size_t end = start + 1;
    for (; end < order.size() && order[end] >> 32 == order[start] >> 32; ++end) {
      formKey(indexAt(end), other_key);
      if (splitKey(other_key).folder_key != folder_key) break;
    }
    (void)formDestination(written.of(update_files, indexAt(start)), folder);
    folder.resize(folder_key.empty() ? 0 : std::min(folder.size(), folder.rfind('\\')));
    const bool below_link = levels.passesLink(folder);
    const size_t file_depth = levels.fileInTheWay(folder);
    if (!below_link) {
      names.list(
          end - start,
          [&](std::uint32_t k) -> std::string_view {
            formKey(indexAt(start + k), name_key);
            return splitKey(name_key).name_key;
          },
          levels.sourcePath(folder), folder, file_depth == 0);
    }
    for (size_t at = start; at < end; ++at) {
      const std::uint32_t i = indexAt(at);
      if (first.isBefore(i)) continue;
      const std::string_view moved_file = update_files[i];
      if (moved_file.empty()) {
        first.note(i, systemError("open", "", ERROR_FILE_NOT_FOUND), false);
        continue;
      }
      src_file_path.assign(src_path).append(moved_file);
      if (below_link) {
        first.note(i, Error{"rename", src_file_path, std::string(moved_file), std::nullopt,
                            "passes through a link"});
        continue;
      }
      // An entry with a short name, or one that the listing does not hold, is asked about alone.
      DWORD attributes = FolderNames::kNotListed;
      if (moved_file.find('~') == std::string_view::npos) attributes = names.source(at - start);
      if (attributes == FolderNames::kNotListed) {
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
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refused = "is a link";
      } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        refused = "is a directory";
      }
      if (refused) {
        first.note(i,
                   Error{"rename", src_file_path, std::string(moved_file), std::nullopt, refused});
        continue;
      }
      const DestinationClash clash = clashes[i];
      // The first move has taken the source away by the time the second would run.
      if (clash == DestinationClash::kRepeated) {
        first.note(i, renameError(src_file_path, std::string(moved_file), ERROR_FILE_NOT_FOUND));
      } else if (clash == DestinationClash::kFileInTheWay || file_depth > 0) {
        // The folder below the file cannot be made, or the placeholder in it created.
        const auto [op, path] = blockedPlacement(
            written.of(update_files, i),
            file_depth > 0 ? file_depth : fileElements(update_files, written, files_in_the_way, i));
        first.note(i, systemError(op, path, ERROR_PATH_NOT_FOUND), false);
      } else if (clash == DestinationClash::kFolderInTheWay ||
                 names.destinationIsFolder(at - start)) {
        first.note(i, renameError(src_file_path, std::string(moved_file), ERROR_ACCESS_DENIED));
      }
    }
    start = end;
  }
  if (first.error) {
    if (first.moving_failed) run_log::fatal("Moving Failed: ", *first.error);
    run_log::fatal(*first.error);
  }
  return moved_earlier;
}

}  // namespace updater
