/*
 * Turns UTF-8 paths into the UTF-16 form that Windows calls take, with the extended prefix where
 * the full form is long. Assigning a path converts it first, and a cheap length estimate spares
 * short relative paths the system call that forms the full name.
 */
#include "system_path.h"

#include "long_path.h"
#include "utf.h"
#include "windows_api.h"

namespace platform {
namespace {

// The working folder's full length, asked once: the callers never change their folder.
size_t workingFolderLength() {
  static const size_t length = [] {
    const DWORD with_nul = GetCurrentDirectoryW(0, nullptr);
    // The size asked for counts the NUL, hence the minus one; after a failure the limit itself
    // stands in, so every path gets the full check.
    return with_nul == 0 ? kClassicPathLimit : static_cast<size_t>(with_nul - 1);
  }();
  return length;
}

}  // namespace

bool SystemPath::assign(std::string_view path) {
  wide_.clear();
  if (path.find('\0') != std::string_view::npos) return false;
  appendUtf16(wide_, path);
  if (!mayReachClassicLimit(path, wide_.size(), workingFolderLength())) return true;
  const std::wstring full = fullPathName(view());
  // Below the limit the path stays as given, relative if it was; an empty result from a failed
  // call ends here too.
  if (full.size() >= kClassicPathLimit) {
    const std::wstring extended = fullPathForSystem(full);
    wide_.assign(extended.begin(), extended.end());
  }
  return true;
}

std::wstring fullPathForSystem(std::wstring_view full) {
  if (full.size() < kClassicPathLimit) return std::wstring(full);
  const std::u16string extended = extendedLengthPath(
      std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), full.size()));
  return std::wstring(extended.begin(), extended.end());
}

std::optional<std::wstring> systemPath(std::string_view path) {
  SystemPath system_path;
  if (!system_path.assign(path)) return std::nullopt;
  return std::wstring(system_path.view());
}

std::wstring fullPathName(std::wstring_view path) {
  if (path.empty()) return {};
  const std::wstring terminated(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        GetFullPathNameW(terminated.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) return {};
    if (needed < full.size()) {
      full.resize(needed);
      return full;
    }
    // For a buffer too small the result counts the NUL, so the next round fits: a 300-character
    // name gives 301, then 300.
    full.resize(needed);
  }
}

std::wstring longPathName(std::wstring_view path) {
  const std::wstring terminated(path);
  std::wstring long_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed = GetLongPathNameW(terminated.c_str(), long_path.data(),
                                          static_cast<DWORD>(long_path.size()));
    if (needed == 0) return {};
    if (needed < long_path.size()) {
      long_path.resize(needed);
      return long_path;
    }
    long_path.resize(needed);
  }
}

}  // namespace platform
