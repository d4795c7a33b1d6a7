/*
 * Converts between UTF-8 and the wide strings of Windows, looks up system error messages, and
 * upper-cases text that holds non-ASCII characters. The conversions delegate to the char16_t
 * routines, and the message and case functions go through them.
 */
#include "text.h"

#include <algorithm>
#include <memory>

#include "handle.h"
#include "message_text.h"
#include "utf.h"

namespace platform {

// The casts and unit-by-unit copies below rely on both types having the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring toWide(std::string_view utf8) {
  const std::u16string utf16 = toUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string toUtf8(std::wstring_view utf16) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string systemMessage(std::uint32_t code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The system sizes the message, so a text of any length comes whole.
  const auto lookUp = [code](DWORD language) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(kFlags, nullptr, code, language,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // With the allocate flag the system provides the buffer and the caller must release it; it
    // stays null when the lookup fails.
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
    return length == 0 ? std::string() : toUtf8(std::wstring_view(buffer, length));
  };
  std::string message = lookUp(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system search its own order of languages when there is no US English text.
  if (message.empty()) message = lookUp(0);
  if (message.empty()) return unknownErrorText(code);
  return tidySystemMessage(message);
}

void foldNonAsciiCase(std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return;
  std::wstring wide = toWide(text);
  const int length = static_cast<int>(wide.size());
  std::wstring folded(wide.size(), L'\0');
  // File names compare by the invariant upper-case mapping, whatever the user's language.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, folded.data(),
                    length, nullptr, nullptr, 0) == length) {
    // Reached only when the mapping gave as many units as it took; otherwise the text stays as it
    // came.
    text = toUtf8(folded);
  }
}

}  // namespace platform
