#include "utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table.h"

namespace platform {
namespace {

namespace test = updater::test;

struct PairCase {
  std::string_view utf8;
  std::u16string_view utf16;
};

// Valid text in both forms, characters outside the BMP as surrogate pairs.
std::vector<PairCase> validPairs() {
  return {
      {"", u""},
      {"files_to_update\\a.dll", u"files_to_update\\a.dll"},
      {std::string_view("nul\0inside", 10), std::u16string_view(u"nul\0inside", 10)},
      {"\x7F\xC2\x80", u"\u007F\u0080"},
      {"d\xC3\xA9j\xC3\xA0", u"d\u00e9j\u00e0"},
      {"\xDF\xBF\xE0\xA0\x80", u"\u07FF\u0800"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65e5\u672c"},
      {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
      {"\xEF\xBF\xBD\xEF\xBF\xBF", u"\uFFFD\uFFFF"},
      {"\xF0\x9F\x98\x80.dll", u"\U0001F600.dll"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
  };
}

// Valid text converts both ways without change.
TEST(Utf, ValidTextRoundTrips) {
  for (const PairCase& c : validPairs()) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(toUtf16(c.utf8), c.utf16);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
  }
}

// Invalid UTF-8 and its UTF-16 with U+FFFD for each byte that starts no valid sequence: stray
// continuations, bad leads, cut sequences, overlong forms, encoded surrogates and values beyond
// U+10FFFF.
std::vector<test::Row<std::string_view, std::u16string_view>> invalidUtf8() {
  return {
      {"\x80", u"\uFFFD"},
      {"a\xBF"
       "b",
       u"a\uFFFDb"},
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"\xC3"
       "A",
       u"\uFFFDA"},
      {"\xE6\x97", u"\uFFFD\uFFFD"},
      {"\xE6\x97"
       "A\xE6\x97\xA5",
       u"\uFFFD\uFFFDA\u65e5"},
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\xC3\xA9", u"\uFFFD\uFFFD\uFFFD\u00e9"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
}

// Every byte that does not start a valid sequence becomes one U+FFFD, and decoding goes on with
// the next byte.
TEST(Utf, EachInvalidUtf8ByteBecomesOneReplacement) { test::expectEachRow(invalidUtf8(), toUtf16); }

// Text with a surrogate that is not part of a high-low pair, and its UTF-8 with U+FFFD there.
std::vector<test::Row<std::u16string, std::string_view>> unpairedSurrogates() {
  const std::u16string high(1, char16_t{0xD83D});
  const std::u16string low(1, char16_t{0xDE00});
  return {
      {high, "\xEF\xBF\xBD"},
      {low, "\xEF\xBF\xBD"},
      {u"a" + high + u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {low + high, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {high + high, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {high + high + low, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {high + low + low, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
}

// An unpaired surrogate becomes U+FFFD; its neighbours are kept.
TEST(Utf, UnpairedSurrogatesBecomeReplacement) {
  test::expectEachRow(unpairedSurrogates(), toUtf8);
}

// Text is valid exactly when it converts without a replacement: U+FFFD itself is valid, and a
// valid character after an invalid one does not make the text valid.
TEST(Utf, ValidTextIsTextThatConvertsWithoutReplacement) {
  for (const PairCase& c : validPairs()) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_TRUE(isValidUtf8(c.utf8));
    EXPECT_TRUE(isValidUtf16(c.utf16));
  }
  for (const auto& row : invalidUtf8()) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
    EXPECT_FALSE(isValidUtf8(row.input));
    EXPECT_FALSE(isValidUtf8("ok " + std::string(row.input) + " ok"));
  }
  for (const auto& row : unpairedSurrogates()) {
    SCOPED_TRACE(test::describe(row.input));
    EXPECT_FALSE(isValidUtf16(row.input));
  }
}

}  // namespace
}  // namespace platform
