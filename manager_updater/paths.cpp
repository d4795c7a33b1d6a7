#include "paths.h"

#include <algorithm>
#include <initializer_list>

#include "installation_files.h"

namespace updater {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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

// Not rooted, no colon, no ".." above the start, no element of dots and spaces alone, no device.
bool staysInsideAsFiles(std::string_view entry) {
  if (!entry.empty() && isSeparator(entry.front())) return false;
  if (entry.find(':') != std::string_view::npos) return false;
  long depth = 0;
  bool safe = true;
  forEachElement(entry, [&](std::string_view element) {
    if (element == "..") {
      if (--depth < 0) safe = false;
    } else if (element.empty() || element == ".") {
      return;
    } else if (withoutTrailingDotsAndSpaces(element).empty() || namesDosDevice(element)) {
      safe = false;
    } else {
      ++depth;
    }
  });
  return safe;
}

// An entry's destination as its destination key would hold it, in brief: the number of elements
// left once "." and ".." are resolved, and the first of them less trailing dots and spaces. Walked
// from the end, so that nothing is allocated for the 50,000 entries of a list: a ".." there takes
// the next element that the walk meets.
struct Destination {
  size_t elements = 0;
  std::string_view first;
};

Destination destinationInBrief(std::string_view entry) {
  Destination ends;
  size_t climbs = 0;  // ".." elements still to take an element before them
  for (size_t end = entry.size();;) {
    size_t start = end;
    while (start > 0 && !isSeparator(entry[start - 1])) --start;
    const std::string_view element = entry.substr(start, end - start);
    if (element == "..") {
      ++climbs;
    } else if (!element.empty() && element != ".") {
      if (climbs > 0) {
        --climbs;
      } else {
        ends.first = withoutTrailingDotsAndSpaces(element);
        ++ends.elements;
      }
    }
    if (start == 0) return ends;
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

}  // namespace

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

bool isSafeEntry(std::string_view entry, const EntryRules& rules) {
  if (!staysInsideAsFiles(entry)) return false;
  const Destination destination = destinationInBrief(entry);
  if (destination.elements == 0) return true;  // the installation folder: no file to move there
  // The source folder is one name in the installation folder; whatever lies in it goes with it.
  if (equalsIgnoringAsciiCase(destination.first, rules.source_folder)) return false;
  if (destination.elements > 1) return true;
  namespace files = installation_files;
  // The list itself, and the files the run holds open, writes or deletes.
  for (const std::string_view owned : {files::kListName, files::kRunLog, files::kRebootMarker,
                                       files::kRunRecord, files::kRunLock}) {
    if (equalsIgnoringAsciiCase(destination.first, owned)) return false;
  }
  return !isOwnLeftover(destination.first, rules.own_file_name);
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
  key.clear();
  forEachElement(entry, [&](std::string_view element) {
    if (element.empty() || element == ".") return;
    if (element == "..") {
      const size_t last = key.rfind('/');
      key.resize(last == std::string::npos ? 0 : last);
      return;
    }
    const std::string_view name = withoutTrailingDotsAndSpaces(element);
    if (name.empty()) return;  // dots and spaces alone: refused as unsafe before keys are formed
    key += '/';
    for (const char c : name) key += upperAscii(c);
  });
}

std::uint32_t keyHash(std::string_view key) {
  std::uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::vector<bool> findRepeatedDestinations(const EntryList& entries, CaseFold fold_case) {
  std::string key;
  const auto formKey = [&](std::uint32_t index, std::string& into) {
    formDestinationKey(entries[index], into);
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
  size_t start = entry.size();
  while (start > 0 && !isSeparator(entry[start - 1])) --start;
  const std::string_view last = withoutTrailingDotsAndSpaces(entry.substr(start));
  if (last.size() != file_name.size()) return false;
  for (size_t i = 0; i < last.size(); ++i) {
    if (upperAscii(last[i]) != upperAscii(file_name[i])) return false;
  }
  return true;
}

bool mayReachClassicLimit(std::string_view path, size_t path_length, size_t folder_length) {
  if (path.empty() || isSeparator(path.front()) || path.find(':') != std::string_view::npos) {
    return true;
  }
  // A relative path's full form is at most the folder, one separator and the path itself.
  return folder_length + 1 + path_length >= kClassicPathLimit;
}

std::u16string extendedLengthPath(std::u16string_view full_path) {
  if (full_path.starts_with(u"\\\\?\\")) return std::u16string(full_path);
  if (full_path.starts_with(u"\\\\.\\")) return std::u16string(full_path);
  if (full_path.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(full_path.substr(2));
  return u"\\\\?\\" + std::u16string(full_path);
}

}  // namespace updater
