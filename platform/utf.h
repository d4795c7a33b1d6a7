// UTF-8 inside the launcher, UTF-16 at the Windows boundary.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Each byte that does not start a valid UTF-8 sequence becomes one U+FFFD.
std::u16string toUtf16(std::string_view utf8);
// The same, appended to `out`: a loop can reuse one string's storage for every path.
void appendUtf16(std::u16string& out, std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);

// Whether the text converts without a replacement: no byte or unit above is replaced.
bool isValidUtf8(std::string_view utf8);
bool isValidUtf16(std::u16string_view utf16);

}  // namespace platform
