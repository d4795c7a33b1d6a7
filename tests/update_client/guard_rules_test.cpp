#include "guard_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_image.h"

namespace update_client {
namespace {

constexpr std::string_view kTime = "2026/12/16 12:34:56 ";

UcLastRun lastLine(std::string line) {
  UcLastRun run;
  run.kind = UcRunKind::interrupted;
  run.line = std::move(line);
  return run;
}

// What the guard's file holds after a start by itself, from a stored state.
GuardState stored(std::string progress, std::uint32_t starts, std::uint64_t log_at_start) {
  GuardState state;
  state.progress = std::move(progress);
  state.starts = starts;
  state.log_at_start = log_at_start;
  state.operation = UcOperation::update;
  return state;
}

// The same after a start by itself that was not counted for a lock line.
GuardState afterLockLine(GuardState state) {
  state.lock_line_starts = 1;
  return state;
}

struct DecisionCase {
  std::string name;
  GuardState stored;
  std::string progress;
  std::uint64_t log_size;
  std::string last_line;
  bool start;
  std::uint32_t starts_after;
};

// Two starts by itself for one state without progress, then none; progress begins the count
// again; a start that found the lock held does not count.
TEST(DecideStart, StartsTwiceWithoutProgressThenStops) {
  const std::vector<DecisionCase> cases = {
      {"first start", GuardState{}, "- update", 100, "Brox Manager has been launched", true, 1},
      {"second start", stored("- update", 1, 100), "- update", 100, "x", true, 2},
      {"third stops", stored("- update", 2, 100), "- update", 100, "x", false, 2},
      {"a wait line is no progress", stored("- update", 2, 100), "- update", 160,
       "Waiting wor shutdown Brox Manager", false, 2},
      {"a move is progress", stored("40 update", 2, 100), "160 update", 200, "Moved:  a.dll", true,
       1},
      {"a record is progress", stored("- no record", 2, 100), "- update", 100, "x", true, 1},
      {"a lock line does not count", stored("- update", 2, 100), "- update", 160,
       "Cannot lock the installation:  open .launcher_lock: Sharing violation.", true, 2},
      {"an older lock line counts", stored("- update", 2, 160), "- update", 160,
       "Cannot lock the installation:  open .launcher_lock: Sharing violation.", false, 2},
      // A launcher that never takes the lock writes the line at every start: it is no loop.
      {"a second lock line counts", afterLockLine(stored("- update", 2, 100)), "- update", 160,
       "Cannot lock the installation:  open .launcher_lock: Access denied.", false, 2},
      {"a commit begins again", stored("", 0, 100), "- update", 100, "x", true, 1},
  };
  for (const DecisionCase& row : cases) {
    SCOPED_TRACE(row.name);
    const GuardDecision decision = decideStart(row.stored, row.progress, row.log_size,
                                               lastLine(row.last_line), UcOperation::update);
    EXPECT_EQ(decision.start, row.start);
    EXPECT_EQ(decision.next.starts, row.starts_after);
    if (decision.start) {
      EXPECT_EQ(decision.next.progress, row.progress);
      EXPECT_EQ(decision.next.log_at_start, row.log_size);
    }
  }
}

// A retry that the user asks for gives two more starts by itself.
TEST(DecideStart, AnAskedStartGivesTwoMore) {
  GuardState state =
      afterAskedStart(stored("- update", 2, 100), "- update", 100, UcOperation::update);
  for (const bool expected : {true, true, false}) {
    const GuardDecision decision =
        decideStart(state, "- update", 100, lastLine("x"), UcOperation::update);
    EXPECT_EQ(decision.start, expected);
    state = decision.next;
  }
}

// The guard's file reads back as written; a file that the library did not write is refused, and
// lines of an unknown name are passed over.
TEST(GuardFile, ReadsBackAsWrittenAndRefusesOthers) {
  GuardState state = stored("1234 update rollback", 2, 99);
  state.start_error = 193;
  state.lock_line_starts = 1;
  state.operation = UcOperation::downgrade;
  state.lock_held_since = 13'000'000'000;
  const std::optional<GuardState> read = parseGuard(formatGuard(state));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->progress, state.progress);
  EXPECT_EQ(read->starts, 2u);
  EXPECT_EQ(read->lock_line_starts, 1u);
  EXPECT_EQ(read->start_error, 193u);
  EXPECT_EQ(read->operation, UcOperation::downgrade);
  EXPECT_EQ(read->log_at_start, 99u);
  EXPECT_EQ(read->lock_held_since, 13'000'000'000u);
  state.operation = UcOperation::rollback;
  const std::optional<GuardState> rollback = parseGuard(formatGuard(state));
  ASSERT_TRUE(rollback);
  EXPECT_EQ(rollback->operation, UcOperation::rollback);
  EXPECT_TRUE(parseGuard(""));
  EXPECT_TRUE(parseGuard("later_field\tx\nstarts\t1\n"));
  // The log's size at a commit is not the guard's: a file that holds it is read all the same.
  const std::optional<GuardState> with_commit = parseGuard("log_at_commit\t77\nstarts\t1\n");
  ASSERT_TRUE(with_commit);
  EXPECT_EQ(with_commit->starts, 1u);
  for (const std::string_view damaged :
       {"starts\t1", "starts 1\n", "starts\tone\n", "starts\t\n", "operation\tsideways\n",
        "operation\trollback\n", "operation\tdowngrade\nrollback\t0\n",
        "operation\tupdate\nrollback\t1\n"}) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(parseGuard(damaged));
  }
}

// The last line of a file done (a move, a restore, a removal) that begins a whole line, counted
// from the log's first byte.
TEST(LastProgressAt, FindsTheLastWholeLineOfAFileDone) {
  const auto line = [](std::string message) { return std::string(kTime) + message + "\n"; };
  const std::string moved = line("Moved:  a.dll");
  const std::string restored = line("Restored:  data/f189.dat");
  const std::string removed = line("Removed:  new/x.dat");
  const std::string wait = line("Waiting wor shutdown Brox Manager");
  const std::string rolling_back = line("Rolling back the failed update");
  const std::string waited = line("Waited out a hold:  120 ms, rename a b: Access denied.");
  struct Case {
    std::string name;
    std::string tail;
    std::uint64_t tail_start;
    std::optional<std::uint64_t> at;
  };
  const std::vector<Case> cases = {
      {"none", wait + rolling_back + waited, 0, std::nullopt},
      {"a move", moved + wait, 0, 0},
      {"the last of two moves", wait + moved + moved + wait, 0, wait.size() + moved.size()},
      {"counted from the log's first byte", wait + moved, 1000, 1000 + wait.size()},
      {"a restore after the moves", moved + rolling_back + restored + waited, 0,
       moved.size() + rolling_back.size()},
      {"a removal after the restores", restored + removed + wait, 0, restored.size()},
      {"the tail's first line is not whole", restored, 1000, std::nullopt},
      {"a line being written", moved + std::string(kTime) + "Restored:  lib/b", 0, moved.size()},
      {"a label inside another line", line("Moving Failed:  rename Restored:  x Moved:  y"), 0,
       std::nullopt},
      {"a label without its time", "Restored:  a.dll\n", 0, std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lastProgressAt(row.tail, row.tail_start), row.at);
  }
}

// A rollback cut again and again is started by itself for as long as each run restores a file;
// one held for good at its first restore writes none and is stopped after two starts.
TEST(DecideStart, RollbackIsStartedWhileItRestoresAndStoppedWhenItDoesNot) {
  const std::string record = "update\nidentity\tx\nfailed\tMoving Failed:  y\nrollback\n";
  const auto line = [](std::string message) { return std::string(kTime) + message + "\n"; };
  for (const bool restores : {true, false}) {
    SCOPED_TRACE(restores ? "restores" : "held at its first restore");
    std::string log = line("Moved:  data/f0.dat") + line("Moving Failed:  z");
    GuardState state = afterAskedStart(GuardState{}, progressKey(std::nullopt, record), log.size(),
                                       UcOperation::rollback);
    std::vector<bool> started;
    for (int cut = 1; cut <= 4; ++cut) {
      log += line("Rolling back the failed update");
      if (restores) log += line("Restored:  data/f" + std::to_string(cut) + ".dat");
      const GuardDecision decision = decideStart(state, progressKey(lastProgressAt(log, 0), record),
                                                 log.size(), lastLine("x"), UcOperation::rollback);
      started.push_back(decision.start);
      state = decision.next;
    }
    const std::vector<bool> expected = restores ? std::vector<bool>{true, true, true, true}
                                                : std::vector<bool>{true, true, false, false};
    EXPECT_EQ(started, expected);
  }
}

// The record's operation and rollback count; its failed mark and a retry do not.
TEST(ProgressKey, CountsTheRecordsOperationNotItsFailedMark) {
  EXPECT_EQ(progressKey(std::nullopt, std::nullopt), "- no record");
  EXPECT_EQ(progressKey(40, std::string("update")), "40 update");
  EXPECT_EQ(progressKey(40, std::string("update\nfailed\tx\n")), "40 update");
  EXPECT_EQ(progressKey(40, std::string("update\nfailed\tx\nretry\n")), "40 update");
  EXPECT_EQ(progressKey(40, std::string("update\nfailed\tx\nrollback\n")), "40 update rollback");
  EXPECT_EQ(progressKey(40, std::string("upd")), "40 no operation");
}

// What the report says: the start's error, the launcher's last line since the start, or that it
// left none.
TEST(StoppedDetail, SaysWhatIsKnown) {
  GuardState state = stored("- update", 2, 100);
  EXPECT_EQ(stoppedDetail(state, 100, lastLine("old"), ""), "it left no line in launcher.log");
  EXPECT_EQ(stoppedDetail(state, 150, lastLine("Waiting wor shutdown Brox Manager"), ""),
            "its last line: Waiting wor shutdown Brox Manager");
  state.start_error = 5;
  EXPECT_EQ(stoppedDetail(state, 100, lastLine("old"), "the start failed"), "the start failed");
}

// The library of the version that a rollback puts back reads the guard's file too: for a rollback
// it finds the launcher's switch, an operation that it knows, and a line that it passes over.
TEST(GuardFile, RollbackIsTheSwitchThatAnOlderLibraryKnowsAndALineOfItsOwn) {
  GuardState state = stored("1234 update rollback", 1, 99);
  state.operation = UcOperation::rollback;
  const std::string text = formatGuard(state);
  EXPECT_NE(text.find("\noperation\tdowngrade\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrollback\t1\n"), std::string::npos) << text;
  // As an older reader sees it: without the line, a downgrade.
  std::string older = text;
  older.erase(older.find("rollback\t1\n"), 11);
  const std::optional<GuardState> read = parseGuard(older);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->operation, UcOperation::downgrade);
  for (const UcOperation other : {UcOperation::none, UcOperation::update, UcOperation::downgrade}) {
    state.operation = other;
    EXPECT_EQ(formatGuard(state).find("rollback\t"), std::string::npos);
  }
}

TEST(LastRunOperation, TheRecordsThenTheLibrarysLastStartWhenTheLogGrew) {
  const GuardState state = stored("- update", 1, 100);
  EXPECT_EQ(lastRunOperation(UcOperation::downgrade, state, 50), UcOperation::downgrade);
  EXPECT_EQ(lastRunOperation(UcOperation::none, state, 150), UcOperation::update);
  EXPECT_EQ(lastRunOperation(UcOperation::none, state, 100), UcOperation::none);
  // A rollback that has finished: its record is gone, the library started it last.
  GuardState rolled_back = state;
  rolled_back.operation = UcOperation::rollback;
  EXPECT_EQ(lastRunOperation(UcOperation::none, *parseGuard(formatGuard(rolled_back)), 150),
            UcOperation::rollback);
}

TEST(HeldTooLong, AfterTenMinutes) {
  EXPECT_FALSE(heldTooLong(1000, 1000 + 599));
  EXPECT_TRUE(heldTooLong(1000, 1000 + 600));
  EXPECT_FALSE(heldTooLong(1000, 900));  // a clock set back
}

// A program's first bytes: "MZ", the place of the PE header, the PE header with one section.
std::string programHead(std::uint32_t raw_at, std::uint32_t raw_size) {
  std::string head(0x200, '\0');
  head[0] = 'M';
  head[1] = 'Z';
  head[0x3c] = static_cast<char>(0x80);
  head.replace(0x80, 4, std::string("PE\0\0", 4));
  head[0x80 + 6] = 1;      // one section
  head[0x80 + 20] = 0xf0;  // the optional header's size
  const std::size_t section = 0x80 + 24 + 0xf0;
  for (int i = 0; i < 4; ++i) {
    head[section + 16 + i] = static_cast<char>((raw_size >> (8 * i)) & 0xff);
    head[section + 20 + i] = static_cast<char>((raw_at >> (8 * i)) & 0xff);
  }
  return head;
}

TEST(IsWholeProgram, NeedsItsHeadersAndEverySectionsBytes) {
  const std::string head = programHead(0x400, 0x1000);
  EXPECT_TRUE(isWholeProgram(head, 0x1400));
  EXPECT_TRUE(isWholeProgram(head, 0x2000));
  EXPECT_FALSE(isWholeProgram(head, 0x13ff));  // cut short
  EXPECT_FALSE(isWholeProgram("", 0));         // empty
  EXPECT_FALSE(isWholeProgram(head.substr(0, 0x100), 0x1400));
  std::string no_pe = head;
  no_pe[0x80] = 'X';
  EXPECT_FALSE(isWholeProgram(no_pe, 0x1400));
  std::string no_mz = head;
  no_mz[0] = 'X';
  EXPECT_FALSE(isWholeProgram(no_mz, 0x1400));
}

TEST(IsNotAProgram, OnlyTheRefusalsOfTheFileItself) {
  EXPECT_TRUE(isNotAProgram(193));
  EXPECT_TRUE(isNotAProgram(216));
  EXPECT_FALSE(isNotAProgram(5));
  EXPECT_FALSE(isNotAProgram(2));
}

}  // namespace
}  // namespace update_client
