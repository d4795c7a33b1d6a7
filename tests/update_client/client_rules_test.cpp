#include "client_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace update_client {
namespace {

constexpr std::string_view kTime = "2026/12/16 12:34:56";

std::string logLine(std::string_view message) {
  return std::string(kTime) + " " + std::string(message) + "\n";
}

// A log whose last run ended with `message`, after an earlier run that ended otherwise.
std::string twoRuns(std::string_view first_ending, std::string_view last_ending) {
  return logLine("Waiting wor shutdown Brox Manager") + logLine("Blocking files checked") +
         logLine(first_ending) + logLine("Waiting wor shutdown Brox Manager") +
         logLine(last_ending);
}

// Every line with which the launcher ends a failed run counts as failed, with its message.
TEST(ReadLastRun, EveryEndingLineIsAFailure) {
  const std::vector<std::string> endings = {
      "Uknown update operation",
      "File Blocked:  open brox_manager.exe: Sharing violation.",
      "CheckBlockerFiles:  open .blocking_files: File not found.",
      "Retrieving the name of the update files:  unsafe path \"../x\"",
      "Moving Failed:  rename files_to_update\\a.dll a.dll: Access denied.",
      "Failed to delete temp directory:  remove files_to_update: Access denied.",
      "Failed to delete reboot marker:  remove .need_reboot: File not found.",
      "Fatal error: out of memory",
      "Fatal error: abnormal termination",
      "Cannot lock the installation:  another launcher is running",
      "Unfinished operation:  update",
      "Cannot read the run record:  open .launcher_record: Access denied.",
      "Cannot write the run record:  write .launcher_record: Disk full.",
      "Cannot delete the run record:  remove .launcher_record: Access denied.",
      "mkdir lib: Access denied.",
      "open : File not found.",
      "exec: \"Z:\\x\\brox_manager.exe\": file does not exist",
      "fork/exec Z:\\x\\brox_manager.exe: Access denied.",
  };
  for (const std::string& ending : endings) {
    SCOPED_TRACE(ending);
    const UcLastRun run = readLastRun(twoRuns("Brox Manager has been launched", ending), true);
    EXPECT_EQ(run.kind, UcRunKind::failed);
    EXPECT_EQ(run.line, ending);
    EXPECT_EQ(run.time, kTime);
    EXPECT_TRUE(isFailureLine(ending));
  }
}

struct KindCase {
  std::string log;
  UcRunKind kind;
  std::string line;
};

// Only the last line of the last run counts; lines of progress mean an interrupted run.
TEST(ReadLastRun, TheLastLineDecides) {
  const std::vector<KindCase> cases = {
      {"", UcRunKind::none, ""},
      {"\n\r\n", UcRunKind::none, ""},
      {logLine("Brox Manager has been launched"), UcRunKind::finished,
       "Brox Manager has been launched"},
      {twoRuns("Moving Failed:  rename a b: Access denied.", "Brox Manager has been launched"),
       UcRunKind::finished, "Brox Manager has been launched"},
      {twoRuns("Brox Manager has been launched", "Moved:  lib/a.dll"), UcRunKind::interrupted,
       "Moved:  lib/a.dll"},
      {twoRuns("Brox Manager has been launched", "Reebot marker has been deleted"),
       UcRunKind::interrupted, "Reebot marker has been deleted"},
      {logLine("Waiting wor shutdown Brox Manager"), UcRunKind::interrupted,
       "Waiting wor shutdown Brox Manager"},
      // Carriage returns before the feeds, and a last line cut before its feed.
      {std::string(kTime) + " Blocking files checked\r\n" + std::string(kTime) +
           " Brox Manager has been launched\r\n",
       UcRunKind::finished, "Brox Manager has been launched"},
      {logLine("Blocking files checked") + std::string(kTime) + " Moved:  a.d",
       UcRunKind::interrupted, "Moved:  a.d"},
      // Close to an ending line is not one.
      {logLine("Brox Manager has been launched twice"), UcRunKind::interrupted,
       "Brox Manager has been launched twice"},
      {logLine("Moving Failed: one space"), UcRunKind::interrupted, "Moving Failed: one space"},
  };
  for (const KindCase& row : cases) {
    SCOPED_TRACE(row.log);
    const UcLastRun run = readLastRun(row.log, true);
    EXPECT_EQ(run.kind, row.kind);
    EXPECT_EQ(run.line, row.line);
  }
}

// A line without the launcher's time in front is given whole, with no time.
TEST(ReadLastRun, LineWithoutTimeIsGivenWhole) {
  const UcLastRun run = readLastRun("2026/12/16 Moved:  x\n", true);
  EXPECT_EQ(run.kind, UcRunKind::interrupted);
  EXPECT_EQ(run.line, "2026/12/16 Moved:  x");
  EXPECT_EQ(run.time, "");
}

// The end of a log larger than the tail: the tail's first line, cut by the edge, is not read as
// a line; when the last line itself began before the edge it counts as failed, so that nothing is
// started by itself on the strength of a line that could not be read whole.
TEST(ReadLastRun, TailCutAtTheEdge) {
  const std::string long_entry(kLogTailLimit, 'x');
  const std::string log = logLine("Moved:  " + long_entry) +
                          logLine("Moving Failed:  rename a b: Access denied.") +
                          logLine("Brox Manager has been launched");
  const std::string_view tail = std::string_view(log).substr(log.size() - kLogTailLimit);
  // The edge falls in the middle of the long line, which holds "Brox Manager has been launched"
  // nowhere: the two lines after it are read.
  UcLastRun run = readLastRun(tail, false);
  EXPECT_EQ(run.kind, UcRunKind::finished);
  EXPECT_EQ(run.time, kTime);

  // The edge falls in the last line: only its end is there.
  const std::string last = logLine("Moving Failed:  rename " + long_entry + " a: Access denied.");
  const std::string cut_log = logLine("Blocking files checked") + last;
  run = readLastRun(std::string_view(cut_log).substr(cut_log.size() - kLogTailLimit), false);
  EXPECT_EQ(run.kind, UcRunKind::failed);
  EXPECT_TRUE(run.line.ends_with("x a: Access denied."));
  EXPECT_EQ(run.time, "");

  // A cut last line whose end is the finishing message is still not taken as finished.
  const std::string tricky = logLine("Moved:  " + long_entry + " Brox Manager has been launched");
  run = readLastRun(std::string_view(tricky).substr(tricky.size() - kLogTailLimit), false);
  EXPECT_EQ(run.kind, UcRunKind::failed);

  // The edge right after a line feed: the first line of the tail is whole but is not the last.
  const std::string edge_log = logLine("Blocking files checked") + logLine("Moved:  a.dll");
  run = readLastRun(edge_log.substr(logLine("Blocking files checked").size()), false);
  EXPECT_EQ(run.kind, UcRunKind::failed);  // one line, and it may have begun before the tail
}

struct PendingCase {
  std::string name;
  UpdateFacts facts;
  UcOperation left;
  UcOperation pending;
};

// The pending rule: the run record names the operation; a staged update with its marker is an
// update; after a failure line nothing is pending, though a retry has something left.
TEST(PendingOperation, FollowsTheRecordAndTheStagingUnlessTheRunFailed) {
  using enum UcOperation;
  using Kind = UcRunKind;
  const std::vector<PendingCase> cases = {
      {"nothing there", {std::nullopt, false, false, Kind::finished}, none, none},
      {"record update", {"update", false, false, Kind::interrupted}, update, update},
      {"record downgrade", {"downgrade", false, true, Kind::interrupted}, downgrade, downgrade},
      {"record beside a staging", {"downgrade", true, true, Kind::none}, downgrade, downgrade},
      // A record cut short names nothing, as the launcher reads it: the staging decides.
      {"record cut short", {"", true, true, Kind::interrupted}, update, update},
      {"record cut short alone", {"upd", false, false, Kind::interrupted}, none, none},
      {"record after a failure", {"update", false, false, Kind::failed}, update, none},
      {"staging and marker, no run", {std::nullopt, true, true, Kind::none}, update, update},
      {"staging and marker, interrupted",
       {std::nullopt, true, true, Kind::interrupted},
       update,
       update},
      {"staging and marker, finished before",
       {std::nullopt, true, true, Kind::finished},
       update,
       update},
      {"staging and marker, failed", {std::nullopt, true, true, Kind::failed}, update, none},
      // Committed after that failed run: no run has tried it yet.
      {"staging committed after a failed run",
       {std::nullopt, true, true, Kind::failed, false},
       update,
       update},
      {"record after a failure, log unchanged since the commit",
       {"update", true, true, Kind::failed, false},
       update,
       none},
      {"staging without marker", {std::nullopt, true, false, Kind::none}, none, none},
      {"marker without staging", {std::nullopt, false, true, Kind::interrupted}, none, none},
  };
  for (const PendingCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(operationLeft(row.facts), row.left);
    EXPECT_EQ(pendingOperation(row.facts), row.pending);
  }
}

struct BreakawayCase {
  std::string name;
  bool in_job;
  std::optional<std::uint32_t> limits;
  bool ask;
  bool may_not_outlive;
};

// Breakaway is asked of every job but one that lets children go by themselves, which needs no
// asking: a job's reported limits are not trusted to say no, its refusal is.
TEST(ChooseBreakaway, AsksEveryJobThatDoesNotLetChildrenGo) {
  constexpr std::uint32_t kKillOnClose = 0x2000;
  const std::vector<BreakawayCase> cases = {
      {"no job", false, std::nullopt, false, false},
      {"job allows breakaway", true, kJobBreakawayOk, true, false},
      {"job lets children go", true, kJobSilentBreakawayOk, false, false},
      {"job allows both", true, kJobBreakawayOk | kJobSilentBreakawayOk, false, false},
      {"job allows neither", true, kKillOnClose, true, false},
      {"job reports no limits", true, 0u, true, false},
      {"job limits unreadable", true, std::nullopt, true, false},
  };
  for (const BreakawayCase& row : cases) {
    SCOPED_TRACE(row.name);
    const BreakawayChoice choice = chooseBreakaway(row.in_job, row.limits);
    EXPECT_EQ(choice.ask_breakaway, row.ask);
    EXPECT_EQ(choice.may_not_outlive, row.may_not_outlive);
  }
  // A job that refuses the breakaway asked of it: started inside it, and said so.
  EXPECT_FALSE(breakawayRefused().ask_breakaway);
  EXPECT_TRUE(breakawayRefused().may_not_outlive);
}

// Entries the launcher refuses are refused, and so are the library's own names in any case.
TEST(IsAcceptedEntry, RefusesTheLaunchersRefusalsAndOwnNames) {
  for (const std::string_view entry : {"lib/core.dll", "a\\b.txt", "x/.update_client",
                                       "launcher.exe", ".update_clien", "update_client.lock"}) {
    EXPECT_TRUE(isAcceptedEntry(entry)) << entry;
  }
  for (const std::string_view entry : std::initializer_list<std::string_view>{
           "../x.dll", "/x", "C:x", "a/../../x", "...", ".update_client.lock",
           ".UPDATE_CLIENT.staging/x.dll", ".update_client.tmp..need_reboot", ".Update_Client\\x",
           "nul.dll", "files_to_update/x.dll", "launcher.log", ".launcher_record",
           "launcher.exe.old", "files", "", "a.dll\nb.dll", "a.dll\r",
           std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(isAcceptedEntry(entry)) << entry;
  }
}

// A run is known again by the log's size and last line; another run changes one of them.
TEST(ReportedKey, ChangesWithTheLogsSizeOrLastLine) {
  UcLastRun run;
  run.kind = UcRunKind::finished;
  run.time = std::string(kTime);
  run.line = "Brox Manager has been launched";
  const std::string key = reportedKey(1200, run);
  EXPECT_EQ(key, reportedKey(1200, run));
  EXPECT_NE(key, reportedKey(1300, run));
  UcLastRun later = run;
  later.time = "2026/12/16 12:35:07";
  EXPECT_NE(key, reportedKey(1200, later));
}

}  // namespace
}  // namespace update_client
