#include "log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table.h"

namespace updater {
namespace {

struct PrefixCase {
  LocalTime time;
  std::string prefix;
};

// The prefix is "YYYY/MM/DD hh:mm:ss " with every field zero-padded to its width.
TEST(LogPrefix, ZeroPadsEveryField) {
  const std::vector<PrefixCase> cases = {
      {{2024, 1, 2, 3, 4, 5}, "2024/01/02 03:04:05 "},
      {{2025, 12, 31, 23, 59, 59}, "2025/12/31 23:59:59 "},
      {{2026, 7, 9, 0, 0, 0}, "2026/07/09 00:00:00 "},
      {{999, 10, 10, 10, 10, 10}, "0999/10/10 10:10:10 "},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::string line;
    formLine(c.time, "x", line);
    EXPECT_EQ(line, c.prefix + "x\n");
  }
}

// Operands are joined by single spaces and end with a line feed; a label ending in ": " thus
// shows two spaces before its value, and values are kept exactly, line feeds included.
TEST(JoinOperands, JoinsBySingleSpacesAndEndsWithLineFeed) {
  const std::vector<test::Row<std::vector<std::string_view>, std::string>> cases = {
      {{"Waiting wor shutdown Brox Manager"}, "Waiting wor shutdown Brox Manager\n"},
      {{"Moved: ", "sub/new.dll"}, "Moved:  sub/new.dll\n"},
      {{"File Blocked: ", "open a.dll: Access is denied."},
       "File Blocked:  open a.dll: Access is denied.\n"},
      {{"Moved: ", "odd\nname"}, "Moved:  odd\nname\n"},
      {{"Moved: ", "ends with\n"}, "Moved:  ends with\n\n"},
      {{"Moved: ", ""}, "Moved:  \n"},
      {{" a ", " b "}, " a   b \n"},
  };
  test::expectEachRow(cases, [](const std::vector<std::string_view>& operands) {
    std::string message = "left over from the line before";
    joinOperands(operands, message);
    return message;
  });
}

// A complete line is the prefix and the message, with a line feed added only when missing; the
// fixed-storage form gives the same line.
TEST(FormLine, AddsALineFeedOnlyWhenMissing) {
  const LocalTime time{2024, 3, 4, 5, 6, 7};
  const std::vector<test::Row<std::string_view, std::string>> cases = {
      {"Brox Manager has been launched", "2024/03/04 05:06:07 Brox Manager has been launched\n"},
      {"Moved:  a.dll\n", "2024/03/04 05:06:07 Moved:  a.dll\n"},
      {"two\nlines", "2024/03/04 05:06:07 two\nlines\n"},
      {"blank last\n\n", "2024/03/04 05:06:07 blank last\n\n"},
      {"ends in CR\r", "2024/03/04 05:06:07 ends in CR\r\n"},
      {"", "2024/03/04 05:06:07 \n"},
      {"\n", "2024/03/04 05:06:07 \n"},
  };
  test::expectEachRow(cases, [&](std::string_view message) {
    std::string line = "a longer line left over from the line before";
    formLine(time, message, line);
    return line;
  });
  test::expectEachRow(cases, [&](std::string_view message) {
    char storage[64];
    return std::string(storage, formLineInto(time, message, storage));
  });
}

// Without room for the whole message the fixed-storage line is cut short, still with its line
// feed; without room for the prefix and a line feed nothing is written.
TEST(FormLineInto, CutsShortToFitItsStorage) {
  const LocalTime time{2024, 3, 4, 5, 6, 7};
  char storage[kLogPrefixLength + 6];
  EXPECT_EQ(std::string(storage, formLineInto(time, "Fatal error: out of memory", storage)),
            "2024/03/04 05:06:07 Fatal\n");
  EXPECT_EQ(formLineInto(time, "x", std::span<char>(storage, kLogPrefixLength)), 0u);
}

}  // namespace
}  // namespace updater
