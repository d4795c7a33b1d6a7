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

// The identity of an update's staging rides in the record, and lines after it fold as before.
TEST(Parse, KeepsTheStagingsIdentity) {
  const std::optional<RecordState> state =
      parse(operationLine("update") + identityLine("5f0c") + failedLine("m") + rollbackLine());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->identity, "5f0c");
  EXPECT_EQ(state->phase, Phase::rolling_back);
  EXPECT_EQ(parse("update\n")->identity, "");
}

// Only a rollback under way names its plan; a plan named before the rollback began is not its
// own, and a failure and a retry of the rollback keep the name. The phase is unchanged by it.
TEST(Parse, KeepsThePlanThatTheRollbackNamed) {
  struct PlanCase {
    std::string content;
    Phase phase;
    std::string plan;
  };
  const std::string rolling_back = "update\nfailed\tx\nrollback\n";
  const std::vector<PlanCase> cases = {
      {rolling_back + planLine("ab12"), Phase::rolling_back, "ab12"},
      {rolling_back + planLine("ab12") + "failed\ty\nretry\n", Phase::rolling_back, "ab12"},
      {rolling_back + planLine("ab12") + planLine("cd34"), Phase::rolling_back, "cd34"},
      {rolling_back + "plan\tab12", Phase::rolling_back, ""},
      {"update\nfailed\tx\n" + planLine("ab12"), Phase::failed, ""},
      {"update\n" + planLine("ab12") + "failed\tx\nrollback\n", Phase::rolling_back, ""},
      {"update\n" + planLine("ab12"), Phase::running, ""},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.content);
    const std::optional<RecordState> state = parse(c.content);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->phase, c.phase);
    EXPECT_EQ(state->plan, c.plan);
  }
}

// The failure mark formed without allocating is the same change as appendTo's, and a message too
// long for the storage is cut while the line stays whole.
TEST(FailedAppendInto, IsAppendTosChangeAndCutsALongMessage) {
  for (const std::string_view content : {"update", "update\n", "update\nfailed\tx\nretry\n"}) {
    SCOPED_TRACE(content);
    const RecordState state = *parse(content);
    char out[64];
    for (const std::string_view message : {"Moving Failed:  rename a b: Access denied.", "a\nb"}) {
      const size_t size = failedAppendInto(state, message, out);
      EXPECT_EQ(std::string(out, size), appendTo(state, failedLine(message)).bytes);
    }
    const size_t size = failedAppendInto(state, std::string(100, 'm'), out);
    EXPECT_EQ(size, sizeof out);
    const std::optional<RecordState> marked =
        parse(std::string(content.substr(0, state.whole_size)) + std::string(out, size));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->phase, Phase::failed);
    EXPECT_TRUE(marked->message.starts_with("mmm"));
  }
}

// An identity file holds one word; anything else carries no identity, and no rollback trusts it.
TEST(IdentityIn, TakesTheFirstLineWhenItIsOneWord) {
  EXPECT_EQ(identityIn("3f9a-77\n"), "3f9a-77");
  EXPECT_EQ(identityIn("3f9a\r\nmore"), "3f9a");
  EXPECT_EQ(identityIn("3f9a"), "3f9a");
  for (const std::string& text :
       std::vector<std::string>{"", "\n", "a b", "a\tb", std::string(65, 'a'), "id\x01"}) {
    EXPECT_EQ(identityIn(text), "") << text;
  }
  EXPECT_EQ(identityIn(std::string(64, 'a')), std::string(64, 'a'));
}

struct CourseCase {
  std::string record;  // "" for none
  std::string operation;
  Course course;
};

// A run finishes its own operation, tries a failed one again, rolls back only a failed update (or
// a rollback under way) on a downgrade, and refuses every other unfinished operation.
TEST(CourseOf, FinishesRetriesRollsBackOrRefuses) {
  const std::vector<CourseCase> cases = {
      {"", "update", Course::fresh},
      {"", "downgrade", Course::fresh},
      {"update", "update", Course::resume},
      {"update\nfailed\tx\n", "update", Course::retry},
      {"update\nfailed\tx\nretry\n", "update", Course::resume},
      {"downgrade\nfailed\tx\n", "downgrade", Course::retry},
      {"update\n", "downgrade", Course::refuse},
      {"update\nfailed\tx\n", "downgrade", Course::roll_back},
      {"update\nfailed\tx\nrollback\n", "downgrade", Course::roll_back},
      {"update\nfailed\tx\nrollback\nfailed\ty\n", "downgrade", Course::roll_back},
      {"update\nfailed\tx\nrollback\n", "update", Course::refuse},
      {"downgrade\n", "update", Course::refuse},
      {"downgrade\nfailed\tx\n", "update", Course::refuse},
  };
  for (const CourseCase& c : cases) {
    SCOPED_TRACE(c.record + " " + c.operation);
    const std::optional<RecordState> record = c.record.empty() ? std::nullopt : parse(c.record);
    EXPECT_EQ(courseOf(record, c.operation), c.course);
  }
  EXPECT_EQ(unfinishedWord(*parse("update\nfailed\tx\nrollback\n")), "rollback");
  EXPECT_EQ(unfinishedWord(*parse("downgrade")), "downgrade");
}

}  // namespace
}  // namespace updater::record_state
