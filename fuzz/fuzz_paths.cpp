// The lexical path work on list entries under arbitrary bytes: cleaning, the entry check (with
// its rules for devices and for what the run owns, for either source folder), the
// destination key, parent folders and their levels, and the UTF-8/UTF-16 conversion at the Windows
// boundary. The input is one list entry.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "long_path.h"
#include "paths.h"
#include "utf.h"

using fuzz::require;

namespace {

constexpr std::string_view kSlash = "/";
constexpr std::string_view kEitherSeparator = "/\\";

// Where a path leads when it is followed element by element from a folder two levels below the top:
// "." stays, ".." goes up (not past the top), a rooted path starts at the top.
struct Walk {
  std::vector<std::string_view> elements;  // the folders from the top down
  bool left_base = false;                  // whether it went above the folder it started from
  // Whether an element other than "." and ".." is made only of dots and spaces: Windows drops
  // trailing dots and spaces, so such an element may act as ".." or as the folder itself.
  bool ambiguous = false;
  // Whether Windows reads an element that a separator follows otherwise than a last one: it drops
  // one final dot there and keeps every other trailing dot and space. Or whether the path ends in
  // a separator, naming a folder.
  bool read_otherwise = false;
};

bool endsInDotOrSpace(std::string_view element) {
  return !element.empty() && (element.back() == '.' || element.back() == ' ');
}

bool onlyDotsAndSpaces(std::string_view element) {
  return element.find_first_not_of(". ") == std::string_view::npos;
}

Walk walk(std::string_view path, std::string_view separators) {
  Walk walk{{"installation", "brox"}};
  const size_t base_depth = walk.elements.size();
  if (!path.empty() && separators.find(path.front()) != std::string_view::npos) {
    walk.elements.clear();
    walk.left_base = true;
  }
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of(separators, start), path.size());
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    const bool followed = end < path.size();
    if (!path.empty() && !followed && element.empty()) walk.read_otherwise = true;
    if (element.empty() || element == ".") continue;
    if (element != ".." && onlyDotsAndSpaces(element)) walk.ambiguous = true;
    if (element != ".." && followed) {
      std::string_view kept = element;
      if (kept.ends_with('.')) kept.remove_suffix(1);
      if (endsInDotOrSpace(kept)) walk.read_otherwise = true;
    }
    if (element != "..") {
      walk.elements.push_back(element);
    } else if (!walk.elements.empty()) {
      walk.elements.pop_back();
    }
    if (walk.elements.size() < base_depth) walk.left_base = true;
  }
  return walk;
}

void checkCleaning(std::string_view path) {
  const std::string cleaned = updater::cleanSlashPath(path);
  require(updater::cleanSlashPath(cleaned) == cleaned, "cleaning a cleaned path changes nothing");
  require(!cleaned.empty(), "a cleaned path is never empty");
  require(walk(cleaned, kSlash).elements == walk(path, kSlash).elements,
          "a cleaned path leads where the path led");
  require(cleaned.starts_with('/') == path.starts_with('/'), "cleaning keeps a path rooted or not");
  require(cleaned == "/" || !cleaned.ends_with('/'), "a cleaned path ends in no slash");
  require(cleaned.find("//") == std::string::npos, "a cleaned path has no empty element");
}

std::string withAsciiLowerCase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Every spelling Windows takes for a device, in lower case: the names, and COM and LPT with a digit
// or a superscript one, two or three.
std::set<std::string> deviceNames() {
  std::set<std::string> names = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const std::string stem : {"com", "lpt"}) {
    for (char digit = '0'; digit <= '9'; ++digit) names.insert(stem + digit);
    for (const std::string superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
      names.insert(stem + superscript);
    }
  }
  return names;
}

bool isDevice(std::string_view element) {
  static const std::set<std::string> kDevices = deviceNames();
  std::string base = withAsciiLowerCase(element.substr(0, element.find('.')));
  base.erase(base.find_last_not_of(' ') + 1);
  return kDevices.contains(base);
}

// An element as Windows compares it: trailing dots and spaces gone, ASCII case folded.
std::string comparable(std::string_view element) {
  std::string name = withAsciiLowerCase(element);
  name.erase(name.find_last_not_of(". ") + 1);
  return name;
}

// What the walked destination lands on that the launcher or the update client owns, if anything;
// the walk starts two levels below the top, so the destination's elements follow those two.
bool landsOnTheRunsOwn(const Walk& walked, std::string_view source_folder,
                       std::string_view own_file_name) {
  if (walked.elements.size() < 3) return false;
  const std::string top = comparable(walked.elements[2]);
  if (top == comparable(source_folder)) return true;
  const std::string own_leftover = withAsciiLowerCase(own_file_name) + ".old";
  // Neither these nor anything below them: the registry's fixed names, both source folders among
  // them, the names with the launcher's and the client's reserved prefixes, the leftover.
  for (const std::string_view owned :
       {"launcher.log", ".need_reboot", ".blocking_files", "files_to_update", "backup"}) {
    if (top == owned) return true;
  }
  for (const std::string_view prefix : {".launcher_", ".update_client"}) {
    if (top.starts_with(prefix)) return true;
  }
  if (top == own_leftover) return true;
  // The list only as the file itself, the launcher's own file only as a folder.
  if (walked.elements.size() == 3) return top == "files";
  return top == withAsciiLowerCase(own_file_name);
}

// The walked destination as the launcher writes it: the elements below the installation folder,
// each less its trailing dots and spaces, joined by backslashes.
std::string writtenPath(const Walk& walked) {
  std::string path;
  for (size_t k = 2; k < walked.elements.size(); ++k) {
    std::string_view name = walked.elements[k];
    while (endsInDotOrSpace(name)) name.remove_suffix(1);
    if (k > 2) path += '\\';
    path += name;
  }
  return path;
}

void checkEntry(std::string_view entry) {
  const bool rooted =
      !entry.empty() && kEitherSeparator.find(entry.front()) != std::string_view::npos;
  const bool has_colon = entry.find(':') != std::string_view::npos;
  const Walk walked = walk(entry, kEitherSeparator);
  bool device = false;
  for (size_t start = 0; start <= entry.size();) {
    const size_t end = std::min(entry.find_first_of(kEitherSeparator, start), entry.size());
    device = device || isDevice(entry.substr(start, end - start));
    start = end + 1;
  }
  const bool outside = rooted || has_colon || walked.left_base || walked.ambiguous ||
                       walked.read_otherwise || device;
  for (const std::string_view source_folder : {"files_to_update", "backup"}) {
    const bool safe = updater::isSafeEntry(entry, {source_folder, "launcher.exe"});
    const bool owned = !outside && landsOnTheRunsOwn(walked, source_folder, "launcher.exe");
    require(!safe || !rooted, "an accepted entry is not rooted");
    require(!safe || !has_colon, "an accepted entry holds no colon");
    require(!safe || !walked.left_base,
            "an accepted entry never leads above the installation folder");
    require(!safe || !walked.ambiguous,
            "an accepted entry has no element of dots and spaces that Windows could take for "
            "\"..\"");
    require(!safe || !device, "an accepted entry has no element that names a device");
    require(!safe || !walked.read_otherwise,
            "an accepted entry has no inner element that Windows keeps otherwise than a last one, "
            "and does not end in a separator");
    require(!safe || !owned,
            "an accepted entry lands neither in a source folder nor on the list, the log, the "
            "marker, the blocking list, a name with a reserved prefix or the launcher's "
            "leftover, nor below any of them or the launcher's own file");
    require(safe || outside || owned,
            "an entry is refused only for being rooted, for a colon, for leaving the folder, for "
            "an element of dots and spaces, for an inner element Windows reads otherwise, for a "
            "final separator, for a device or for landing on or below what the run owns");
  }
  std::string path;
  const bool read_alike = updater::formDestination(entry, path);
  require(read_alike == !outside, "Windows reads an entry alike exactly when it stays inside");
  if (read_alike) {
    require(path == writtenPath(walked), "the written path is where the walk leads");
    const std::string last =
        walked.elements.size() > 2 ? comparable(walked.elements.back()) : std::string();
    require(updater::lastElementIs(entry, "launcher.exe") == (last == "launcher.exe"),
            "the own-file test looks at the last element the walk leads to");
  }
}

std::string withSlashes(std::string_view text) {
  std::string slashed(text);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

void checkDestinationKey(std::string_view entry) {
  std::string key, other;
  updater::formDestinationKey(entry, key);
  updater::formDestinationKey(key, other);
  require(other == key, "the key of a key is the key itself");
  updater::formDestinationKey(withSlashes(entry), other);
  require(other == key, "backslashes and slashes give the same key");
  updater::formDestinationKey(withAsciiLowerCase(entry), other);
  require(other == key, "ASCII case makes no difference to the key");
  require(key.find("//") == std::string::npos, "a key has no empty element");
  require(key.find("./") == std::string::npos && key.find(" /") == std::string::npos &&
              !key.ends_with('.') && !key.ends_with(' '),
          "no element of a key ends in a dot or a space");
}

void checkParentFolder(std::string_view entry) {
  const std::string parent = updater::parentFolder(entry);
  require(updater::cleanSlashPath(parent) == parent, "a parent folder comes clean");
  require(parent.find('\\') == std::string::npos, "a parent folder is written with slashes");
  const size_t last = entry.find_last_of(kEitherSeparator);
  if (last == std::string_view::npos) {
    require(parent == ".", "an entry without a separator has the working folder as its parent");
    return;
  }
  require(
      walk(parent, kSlash).elements == walk(entry.substr(0, last + 1), kEitherSeparator).elements,
      "the parent folder is where the entry leads without its last element");
  if (updater::isSafeEntry(entry, {"files_to_update", "launcher.exe"})) {
    require(!parent.starts_with('/') && parent != ".." && !parent.starts_with("../"),
            "an accepted entry's parent folder lies inside the installation folder");
  }
}

void checkFolderLevels(std::string_view dir) {
  const std::vector<std::string> levels = updater::folderLevels(dir);
  size_t elements = 0;
  for (size_t i = 0; i < dir.size(); ++i) {
    const bool separator = kEitherSeparator.find(dir[i]) != std::string_view::npos;
    const bool element_starts =
        i == 0 || kEitherSeparator.find(dir[i - 1]) != std::string_view::npos;
    if (!separator && element_starts) ++elements;
  }
  require(levels.size() == elements, "one level for each element of the folder");
  for (size_t k = 0; k < levels.size(); ++k) {
    const std::string& level = levels[k];
    require(dir.starts_with(level), "each level is the start of the folder");
    require(k == 0 || (level.size() > levels[k - 1].size() && level.starts_with(levels[k - 1])),
            "each level goes on from the one before");
    require(!level.empty() && kEitherSeparator.find(level.back()) == std::string_view::npos,
            "a level ends with a name, not a separator");
    require(level.size() == dir.size() ||
                kEitherSeparator.find(dir[level.size()]) != std::string_view::npos,
            "a level ends where an element of the folder ends");
  }
}

// The length of a UTF-8 sequence by its first byte; 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The length of the well-formed UTF-8 sequence that `text` starts with: shortest form only, no
// surrogate, nothing above U+10FFFF. 0 when it starts with none.
size_t validSequenceAt(std::string_view text) {
  const size_t length = sequenceLength(static_cast<unsigned char>(text.front()));
  if (length == 0 || length > text.size()) return 0;
  char32_t c = length == 1 ? text.front() : text.front() & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0, length = 0; i < text.size(); i += length) {
    if ((length = validSequenceAt(text.substr(i))) == 0) return false;
  }
  return true;
}

// `text` with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string withReplacements(std::string_view text) {
  std::string replaced;
  for (size_t i = 0; i < text.size();) {
    const size_t length = validSequenceAt(text.substr(i));
    replaced += length ? text.substr(i, length) : "\xEF\xBF\xBD";
    i += length ? length : 1;
  }
  return replaced;
}

bool isUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
    const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
    if (low) return false;
    if (high && (++i == text.size() || text[i] < 0xDC00 || text[i] > 0xDFFF)) return false;
  }
  return true;
}

void checkConversion(std::span<const uint8_t> input) {
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  const std::u16string wide = platform::toUtf16(bytes);
  require(isUtf16(wide), "UTF-16 made from any bytes is well formed");
  const std::string back = platform::toUtf8(wide);
  require(isUtf8(back), "UTF-8 made from any bytes is well formed");
  if (isUtf8(bytes)) require(back == bytes, "valid UTF-8 goes to UTF-16 and back unchanged");
  // So no overlong or otherwise broken form turns into a dot, a separator or a colon that the entry
  // check did not see.
  require(back == withReplacements(bytes),
          "each byte that starts no well-formed sequence becomes one U+FFFD, the rest stays");

  // The same bytes taken as UTF-16 units, as the system could hand them over.
  std::u16string units(input.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(input[2 * i] | input[2 * i + 1] << 8);
  }
  const std::string narrow = platform::toUtf8(units);
  require(isUtf8(narrow), "UTF-8 made from any UTF-16 units is well formed");
  if (isUtf16(units)) {
    require(platform::toUtf16(narrow) == units, "valid UTF-16 goes to UTF-8 and back unchanged");
  }

  const std::u16string extended = platform::extendedLengthPath(units);
  require(platform::extendedLengthPath(extended) == extended,
          "a path in extended form stays as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  checkCleaning(entry);
  checkEntry(entry);
  checkDestinationKey(entry);
  checkParentFolder(entry);
  checkFolderLevels(entry);
  checkFolderLevels(updater::parentFolder(entry));
  checkConversion({data, size});
  return 0;
}
