/*
 * Converts between UTF-8 and UTF-16, putting U+FFFD for malformed input and going on. Decoding
 * takes the length and the second byte's range from the lead byte, gathers the payload bits and
 * hands the code point to an encoder; the other direction joins surrogate pairs first.
 */
#include "utf.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Puts six bits into each continuation byte and the rest into the lead: U+20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // The 20 bits left after the subtraction split into two tens: U+1F600 leaves 0xF600, which
    // gives D83D DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  appendUtf16(out, utf8);
  return out;
}

void appendUtf16(std::u16string& out, std::string_view utf8) {
  // UTF-16 never needs more units than the UTF-8 has bytes, so one reservation is enough.
  out.reserve(out.size() + utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = 0;
    // Bounds of the second byte rule out overlong forms and surrogates.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they take the replacement branch, as stray
    // continuation bytes do.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    size_t taken = 1;
    bool valid = true;
    for (; taken < length; ++taken) {
      if (i + taken >= n) {
        valid = false;
        break;
      }
      const unsigned char b = bytes[i + taken];
      const bool in_range = taken == 1 ? (b >= low && b <= high) : isContinuation(b);
      if (!in_range) {
        valid = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (valid) {
      appendUtf16(out, c);
      i += taken;
    } else {
      out += static_cast<char16_t>(kReplacement);
      // Only the lead byte is consumed and the rest is read afresh: E2 82 41 gives two U+FFFD,
      // then A.
      ++i;
    }
  }
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // The bound is tested before the next unit is read, so a high surrogate at the end falls to
    // the replacement branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace platform
