#include "paths.h"

#include <algorithm>
#include <initializer_list>

#include "installation_files.h"

namespace updater {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// One more character of a 32-bit FNV-1a hash, so that the hash of each level of a key comes on
// the way to the hash of the whole.
std::uint32_t keyHashStep(std::uint32_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * 16777619u;
}

bool isDotOrSpace(char c) { return c == '.' || c == ' '; }

std::string_view withoutTrailingDotsAndSpaces(std::string_view element) {
  while (!element.empty() && isDotOrSpace(element.back())) element.remove_suffix(1);
  return element;
}

// Visits the elements of a path split at either separator, empty ones included.
template <typename Visit>
void forEachElement(std::string_view path, Visit visit) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = i;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    visit(path.substr(i, end - i));
    i = end + 1;
  }
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

// Whether Windows reads an element that a separator follows otherwise than the check reads it:
// it drops one final dot there ("lib." is "lib") but keeps the dots and spaces before it ("lib..",
// "lib. " and "lib " stay as they are), where the check and the last element drop them all.
bool innerElementReadsOtherwise(std::string_view element) {
  if (element.ends_with('.')) element.remove_suffix(1);
  return !element.empty() && isDotOrSpace(element.back());
}

// The last element of a destination once "." and ".." are resolved, less trailing dots and
// spaces. Walked from the end, so that nothing is allocated: a ".." takes the next element that
// the walk meets.
std::string_view lastDestinationElement(std::string_view entry) {
  size_t climbs = 0;  // ".." elements still to take an element before them
  for (size_t end = entry.size();;) {
    size_t start = end;
    while (start > 0 && !isSeparator(entry[start - 1])) --start;
    const std::string_view element = entry.substr(start, end - start);
    if (element.empty() && end == entry.size()) return {};  // a folder, not a file
    if (element == "..") {
      ++climbs;
    } else if (!element.empty() && element != ".") {
      if (climbs == 0) return withoutTrailingDotsAndSpaces(element);
      --climbs;
    }
    if (start == 0) return {};
    end = start - 1;
  }
}

// "<own_file_name>.old", the leftover of a run that replaced the launcher's own file.
bool isOwnLeftover(std::string_view name, std::string_view own_file_name) {
  constexpr std::string_view kSuffix = installation_files::kLeftoverSuffix;
  return !own_file_name.empty() && name.size() == own_file_name.size() + kSuffix.size() &&
         equalsIgnoringAsciiCase(name.substr(0, own_file_name.size()), own_file_name) &&
         equalsIgnoringAsciiCase(name.substr(own_file_name.size()), kSuffix);
}

// The names that a prefix covers are the registry's through it: a name that lost its prefix would
// be one that the entry rules let through.
template <size_t N>
constexpr bool allBeginWith(std::string_view prefix, const std::string_view (&names)[N]) {
  for (const std::string_view name : names) {
    if (!name.starts_with(prefix)) return false;
  }
  return true;
}
namespace files = installation_files;
static_assert(allBeginWith(files::kLauncherPrefix,
                           {files::kRunRecord, files::kRunLock, files::kRollbackPlan}));
static_assert(allBeginWith(files::kClientPrefix,
                           {files::kStagingIdentity, files::kAddedList, files::kStagingLock,
                            files::kPrivateUpdate, files::kPrivateBackup, files::kOldBackup,
                            files::kToDelete, files::kLastUpdate, files::kReported,
                            files::kCommitted, files::kBackupSizes, files::kBackupRelease,
                            files::kRestoring, files::kTemporaryPrefix}));

}  // namespace

bool installation_files::isOwnedName(std::string_view name, std::string_view own_file_name) {
  name = withoutTrailingDotsAndSpaces(name);
  for (const std::string_view owned : kOwnedNames) {
    if (equalsIgnoringAsciiCase(name, owned)) return true;
  }
  for (const std::string_view prefix : kOwnedPrefixes) {
    if (equalsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix)) return true;
  }
  return isOwnLeftover(name, own_file_name);
}

std::string cleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  size_t leading_parents = 0;  // ".." elements a relative path keeps at its start
  size_t i = 0;
  while (i < path.size()) {
    const size_t end = std::min(path.find('/', i), path.size());
    const std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (elements.size() > leading_parents) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leading_parents;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) cleaned += '/';
    cleaned += elements[k];
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string inFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '\\';
  path += name;
  return path;
}

std::string parentFolder(std::string_view file_path) {
  std::string slashed(file_path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  const size_t last = slashed.rfind('/');
  if (last == std::string::npos) return ".";
  return cleanSlashPath(std::string_view(slashed).substr(0, last + 1));
}

std::vector<std::string> folderLevels(std::string_view dir) {
  std::vector<std::string> levels;
  for (size_t i = 0; i <= dir.size(); ++i) {
    const bool at_end = i == dir.size();
    if (!at_end && !isSeparator(dir[i])) continue;
    // A leading separator, or one that follows another, ends no level of its own.
    if (i == 0 || isSeparator(dir[i - 1])) continue;
    levels.emplace_back(dir.substr(0, i));
  }
  return levels;
}

bool formDestination(std::string_view entry, std::string& path) {
  path.clear();
  bool read_alike =
      entry.empty() || (!isSeparator(entry.front()) && entry.find(':') == std::string_view::npos &&
                        !isSeparator(entry.back()));
  size_t depth = 0;
  forEachElement(entry, [&](std::string_view element) {
    if (element.empty() || element == ".") return;
    if (element == "..") {
      if (depth == 0) {
        read_alike = false;  // above the installation folder
        return;
      }
      --depth;
      const size_t last = path.rfind('\\');
      path.resize(last == std::string::npos ? 0 : last);
      return;
    }
    const std::string_view name = withoutTrailingDotsAndSpaces(element);
    const bool inner = element.data() + element.size() != entry.data() + entry.size();
    if (name.empty() || namesDosDevice(element) || (inner && innerElementReadsOtherwise(element))) {
      read_alike = false;
    }
    if (name.empty()) return;
    if (depth++ > 0) path += '\\';
    path += name;
  });
  return read_alike;
}

bool isSafeDestination(std::string_view path, const EntryRules& rules) {
  if (path.empty()) return true;  // the installation folder: no file to move there
  const size_t first_end = path.find('\\');
  const std::string_view first = path.substr(0, first_end);
  // What the launcher or the client owns, both source folders among it: neither it nor anything
  // below it, which would need a file of it to be a folder.
  if (installation_files::isOwnedName(first, rules.own_file_name)) return false;
  if (first_end == std::string_view::npos) {
    return !equalsIgnoringAsciiCase(first, installation_files::kListName);
  }
  // The launcher's own file may be replaced, but never made a folder.
  return rules.own_file_name.empty() || !equalsIgnoringAsciiCase(first, rules.own_file_name);
}

bool isSafeEntry(std::string_view entry, const EntryRules& rules) {
  std::string path;
  return formDestination(entry, path) && isSafeDestination(path, rules);
}

bool hasShortNameForm(std::string_view element) {
  if (element.find('~') == std::string_view::npos) return false;
  const size_t dot = element.find('.');
  const std::string_view base = element.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : element.substr(dot + 1);
  return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
         extension.find('.') == std::string_view::npos &&
         element.find(' ') == std::string_view::npos;
}

bool hasShortNameElement(std::string_view path) {
  bool found = false;
  forEachElement(path,
                 [&](std::string_view element) { found = found || hasShortNameForm(element); });
  return found;
}

std::string_view WrittenDestinations::of(const EntryList& entries, size_t index) const {
  const auto found = std::lower_bound(
      resolved.begin(), resolved.end(), index,
      [](const std::pair<std::uint32_t, std::string>& row, size_t i) { return row.first < i; });
  if (found != resolved.end() && found->first == index) return found->second;
  return entries[index];
}

bool namesDosDevice(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equalsIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!equalsIgnoringAsciiCase(stem, "COM") && !equalsIgnoringAsciiCase(stem, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  // Windows takes the superscripts one, two and three (U+00B9, U+00B2, U+00B3) for digits here.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

void formDestinationKey(std::string_view entry, std::string& key) {
  (void)formDestination(entry, key);
  for (char& c : key) c = c == '\\' ? '/' : upperAscii(c);
  if (!key.empty()) key.insert(key.begin(), '/');
}

std::uint32_t keyHash(std::string_view key) {
  std::uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const char c : key) hash = keyHashStep(hash, c);
  return hash;
}

std::pair<std::string, std::string> blockedPlacement(std::string_view destination,
                                                     size_t file_elements) {
  const std::vector<std::string> levels = folderLevels(parentFolder(destination));
  if (file_elements < levels.size()) return {"mkdir", levels[file_elements]};
  return {"open", std::string(destination)};
}

std::vector<bool> findRepeatedDestinations(const EntryList& entries, CaseFold fold_case,
                                           const WrittenDestinations& written) {
  std::string key;
  const auto formKey = [&](std::uint32_t index, std::string& into) {
    formDestinationKey(written.of(entries, index), into);
    fold_case(into);
  };
  std::vector<std::uint64_t> hashed;
  hashed.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    formKey(i, key);
    hashed.push_back(std::uint64_t{keyHash(key)} << 32 | i);
  }
  std::sort(hashed.begin(), hashed.end());  // equal hashes end up in list order

  std::vector<bool> repeated(entries.size(), false);
  std::string earlier_key;
  for (size_t start = 0; start < hashed.size();) {
    size_t end = start + 1;
    while (end < hashed.size() && hashed[end] >> 32 == hashed[start] >> 32) ++end;
    for (size_t later = start + 1; later < end; ++later) {
      const auto index = static_cast<std::uint32_t>(hashed[later]);
      formKey(index, key);
      for (size_t earlier = start; earlier < later && !repeated[index]; ++earlier) {
        formKey(static_cast<std::uint32_t>(hashed[earlier]), earlier_key);
        repeated[index] = key == earlier_key;
      }
    }
    start = end;
  }
  return repeated;
}

bool lastElementIs(std::string_view entry, std::string_view file_name) {
  return equalsIgnoringAsciiCase(lastDestinationElement(entry), file_name);
}

}  // namespace updater
