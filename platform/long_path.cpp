#include "long_path.h"

namespace platform {

bool mayReachClassicLimit(std::string_view path, std::size_t path_length,
                          std::size_t folder_length) {
  if (path.empty() || path.front() == '/' || path.front() == '\\' ||
      path.find(':') != std::string_view::npos) {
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

std::wstring withoutExtendedPrefix(std::wstring path) {
  // "\\?\UNC\server\share" is "\\server\share".
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path.erase(path.begin() + 1, path.begin() + 7);
  } else if (path.starts_with(L"\\\\?\\")) {
    path.erase(path.begin(), path.begin() + 4);
  }
  return path;
}

}  // namespace platform
