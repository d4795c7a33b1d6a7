#include "win32.h"

#include "paths.h"
#include "utf.h"

namespace updater::win32 {

std::wstring toWide(std::string_view utf8) {
  const std::u16string utf16 = toUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string fromWide(std::wstring_view utf16) {
  return toUtf8(std::u16string(utf16.begin(), utf16.end()));
}

std::optional<std::wstring> systemPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring wide = toWide(path);
  const std::wstring full = fullPathName(wide);
  if (full.size() >= kClassicPathLimit) {
    const std::u16string extended = extendedLengthPath(
        std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), full.size()));
    return std::wstring(extended.begin(), extended.end());
  }
  return wide;
}

std::string systemMessage(std::uint32_t code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[300];
  DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) {
    length = FormatMessageW(kFlags, nullptr, code, 0, buffer, static_cast<DWORD>(std::size(buffer)),
                            nullptr);
  }
  if (length == 0) return unknownErrorText(code);
  return tidySystemMessage(fromWide(std::wstring_view(buffer, length)));
}

std::string text(const Error& error) { return errorText(error, systemMessage); }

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
    full.resize(needed);
  }
}

std::string commandLine() { return fromWide(GetCommandLineW()); }

bool writeOnce(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace updater::win32
