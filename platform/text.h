// UTF-8 inside, UTF-16 at the system's boundary; texts the system forms for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Each byte that does not start a valid UTF-8 sequence becomes one U+FFFD.
std::wstring toWide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view utf16);

// The system's message for a Windows error number, in US English when it has one, less its
// trailing line breaks; "winapi error #N" when it has none.
std::string systemMessage(std::uint32_t code);

// Folds letters beyond ASCII to upper case the way the system compares file names; ASCII letters
// are left as they are.
void foldNonAsciiCase(std::string& text);

}  // namespace platform
