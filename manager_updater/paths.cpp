#include "paths.h"

namespace updater {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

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

bool isSafeEntry(std::string_view entry) {
  if (!entry.empty() && isSeparator(entry.front())) return false;
  if (entry.find(':') != std::string_view::npos) return false;
  long depth = 0;
  size_t i = 0;
  while (i <= entry.size()) {
    size_t end = i;
    while (end < entry.size() && !isSeparator(entry[end])) ++end;
    const std::string_view element = entry.substr(i, end - i);
    if (element == "..") {
      if (--depth < 0) return false;
    } else if (!element.empty() && element != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return true;
}

std::u16string extendedLengthPath(std::u16string_view full_path) {
  if (full_path.starts_with(u"\\\\?\\")) return std::u16string(full_path);
  if (full_path.starts_with(u"\\\\.\\")) return std::u16string(full_path);
  if (full_path.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(full_path.substr(2));
  return u"\\\\?\\" + std::u16string(full_path);
}

}  // namespace updater
