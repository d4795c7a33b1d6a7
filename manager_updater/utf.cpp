/*
 * Converts text between UTF-8 and UTF-16 and checks whether either is well formed. Both UTF-8
 * readers go through decodeAt, so isValidUtf8 refuses exactly the input in which the conversion
 * would put U+FFFD for a bad sequence. The UTF-16 side treats an unpaired surrogate the same way:
 * isValidUtf16 refuses it, toUtf8 replaces it. Bad input therefore does not stop a conversion, and
 * a caller that must not lose data checks first.
 */
#include "utf.h"

namespace updater {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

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
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Above U+10FFFF, the last code point, so no decoded character equals it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point of the sequence that begins at bytes[i] and its length in `taken`; kInvalid and
// a length of 1 when no valid sequence begins there.
char32_t decodeAt(const unsigned char* bytes, size_t n, size_t i, size_t& taken) {
  const unsigned char lead = bytes[i];
  taken = 1;
  if (lead < 0x80) return lead;
  size_t length = 0;
  char32_t c = 0;
  // Bounds of the second byte rule out overlong forms and surrogates.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above would pass U+10FFFF.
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
    // Keeps the result at or below U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= n) return kInvalid;
    const unsigned char b = bytes[i + k];
    const bool in_range = k == 1 ? (b >= low && b <= high) : isContinuation(b);
    if (!in_range) return kInvalid;
    // For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  // Set only now: a sequence that breaks off leaves 1, so the caller tries again at the very next
  // byte.
  taken = length;
  return c;
}

bool isLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  appendUtf16(out, utf8);
  return out;
}

void appendUtf16(std::u16string& out, std::string_view utf8) {
  // Enough for the whole text: no sequence yields more units than it has bytes, four bytes giving
  // two.
  out.reserve(out.size() + utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      out += static_cast<char16_t>(bytes[i]);
      ++i;
      continue;
    }
    size_t taken = 0;
    const char32_t c = decodeAt(bytes, n, i, taken);
    appendUtf16(out, c == kInvalid ? kReplacement : c);
    // A cut-off E2 82 gives two U+FFFD, one for each byte.
    i += taken;
  }
}

bool isValidUtf8(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0, taken = 0; i < utf8.size(); i += taken) {
    if (decodeAt(bytes, utf8.size(), i, taken) == kInvalid) return false;
  }
  return true;
}

bool isValidUtf16(std::u16string_view utf16) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    if (isLeadSurrogate(utf16[i]) && i + 1 < utf16.size() && isTrailSurrogate(utf16[i + 1])) {
      // Steps over the trail, which would otherwise count as unpaired.
      ++i;
    } else if (isLeadSurrogate(utf16[i]) || isTrailSurrogate(utf16[i])) {
      return false;
    }
  }
  return true;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  // A minimum only: one unit may take three bytes.
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (isLeadSurrogate(unit) && i + 1 < utf16.size() && isTrailSurrogate(utf16[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (isLeadSurrogate(unit) || isTrailSurrogate(unit)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace updater
