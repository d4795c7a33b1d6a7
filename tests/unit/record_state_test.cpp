#include "record_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace updater::record_state {
namespace {

struct Case {
  std::string content;
  std::optional<Phase> phase;  // nothing: the record counts as none
  std::string operation;
  std::string message;
};

// The state is the fold of the record's whole lines; a line cut short counts as not written.
TEST(Parse, TheStateIsTheFoldOfTheWholeLines) {
  const std::vector<Case> cases = {
      {"", std::nullopt, "", ""},
      {"upd", std::nullopt, "", ""},
      {"other\n", std::nullopt, "", ""},
      {"\nupdate\n", std::nullopt, "", ""},
      {"update", Phase::running, "update", ""},
      {"downgrade", Phase::running, "downgrade", ""},
      {"update\n", Phase::running, "update", ""},
      {"update\nfail", Phase::running, "update", ""},
      {"update\nfailed\tMoving Failed:  rename a b: Sharing violation.", Phase::running, "update",
       ""},
      {"update\nfailed\tMoving Failed:  x\n", Phase::failed, "update", "Moving Failed:  x"},
      {"update\nfailed\tx\nretry\n", Phase::running, "update", ""},
      {"update\nfailed\tx\nretry\nfailed\ty\n", Phase::failed, "update", "y"},
      {"update\nfailed\tx\nrollback\n", Phase::rolling_back, "update", ""},
      {"update\nfailed\tx\nrollback\nfailed\ty\n", Phase::rollback_failed, "update", "y"},
      {"update\nfailed\tx\nrollback\nfailed\ty\nretry\n", Phase::rolling_back, "update", ""},
      // Only a failed update is rolled back; a line of another form is passed over.
      {"downgrade\nfailed\tx\nrollback\n", Phase::failed, "downgrade", "x"},
      {"update\nrollback\n", Phase::running, "update", ""},
      {"update\nsomething new\nfailed\tx\n", Phase::failed, "update", "x"},
      {"update\r\n", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::optional<RecordState> state = parse(c.content);
    ASSERT_EQ(state.has_value(), c.phase.has_value());
    if (!state) continue;
    EXPECT_EQ(state->phase, *c.phase);
    EXPECT_EQ(state->operation, c.operation);
    EXPECT_EQ(state->message, c.message);
  }
}

// A change is written over what a cut-short change left, and a record of one word gets its line
// feed first, so that every appended line is read whole.
TEST(AppendTo, WritesOverACutShortLineAndEndsAOneWordRecord) {
  struct AppendCase {
    std::string content;
    std::string line;
    std::string after;
  };
  const std::vector<AppendCase> cases = {
      {"update", failedLine("m"), "update\nfailed\tm\n"},
      {"update\n", retryLine(), "update\nretry\n"},
      {"update\nfailed\tm\nret", retryLine(), "update\nfailed\tm\nretry\n"},
      {"update\nfailed\tm\n", rollbackLine(), "update\nfailed\tm\nrollback\n"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.content);
    const std::optional<RecordState> state = parse(c.content);
    ASSERT_TRUE(state);
    const Append append = appendTo(*state, c.line);
    EXPECT_EQ(c.content.substr(0, append.offset) + append.bytes, c.after);
  }
}

// A line feed inside a failure message would end its line early and cut the message.
TEST(FailedLine, KeepsTheMessageOnOneLine) {
  EXPECT_EQ(failedLine("a\nb"), "failed\ta b\n");
  const std::optional<RecordState> state = parse(operationLine("update") + failedLine("a\nb"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->message, "a b");
}

}  // namespace
}  // namespace updater::record_state
