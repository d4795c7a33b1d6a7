// Whether text converts without a replacement. In a file of its own: the launcher, which never
// asks, links none of it.
#include <algorithm>

#include "utf.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

size_t replacementsIn(std::string_view utf8) {
  size_t count = 0;
  for (size_t at = utf8.find(kReplacementUtf8); at != std::string_view::npos;
       at = utf8.find(kReplacementUtf8, at + kReplacementUtf8.size())) {
    ++count;
  }
  return count;
}

size_t replacementsIn(std::u16string_view utf16) {
  return static_cast<size_t>(std::count(utf16.begin(), utf16.end(), kReplacement));
}

}  // namespace

// A conversion turns every sequence that cannot be read into one U+FFFD, and keeps each U+FFFD of
// the text: the text converts without a replacement when both hold as many.
bool isValidUtf8(std::string_view utf8) {
  return replacementsIn(toUtf16(utf8)) == replacementsIn(utf8);
}

bool isValidUtf16(std::u16string_view utf16) {
  return replacementsIn(toUtf8(utf16)) == replacementsIn(utf16);
}

}  // namespace platform
