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
      "Cannot roll back:  the backup belongs to another update",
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
// The launcher's line for an operation that succeeded after waiting out a hold, and its line for
// what a finished update left behind, are no failures: a run that ends after one of them was cut
// short there, and one that goes on to start the manager finished.
TEST(ReadLastRun, WaitedAndLeftBehindLinesAreNoFailures) {
  const std::vector<std::string> lines = {
      "Waited out a hold:  240 ms, rename files_to_update\\a.dll a.dll: Sharing violation.",
      "Waited out a hold:  10000 ms, open brox_manager.exe: Access denied.",
      "Left behind:  remove .launcher_record: Sharing violation.",
      "Left behind:  remove launcher.exe.old: Access denied.",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(isFailureLine(line));
    const UcLastRun cut = readLastRun(twoRuns("Brox Manager has been launched", line), true);
    EXPECT_EQ(cut.kind, UcRunKind::interrupted);
    EXPECT_EQ(cut.line, line);
    const UcLastRun finished = readLastRun(twoRuns(line, "Brox Manager has been launched"), true);
    EXPECT_EQ(finished.kind, UcRunKind::finished);
  }
}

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
  bool failed = false;  // lastRunFailed
};

// The facts of an installation: a record (or none), what is beside it, the log's last run.
UpdateFacts factsOf(std::optional<std::string> record, bool update_folder, bool reboot_marker,
                    UcRunKind last_run, bool backup_folder = false) {
  UpdateFacts facts;
  facts.run_record = std::move(record);
  facts.update_folder = update_folder;
  facts.reboot_marker = reboot_marker;
  facts.last_run = last_run;
  facts.backup_folder = backup_folder;
  return facts;
}

// A staging with its marker, committed when the log had `at_commit` bytes; the log has `now`.
UpdateFacts stagingCommittedAt(std::optional<std::uint64_t> at_commit, std::uint64_t now,
                               UcRunKind last_run) {
  UpdateFacts facts = factsOf(std::nullopt, true, true, last_run);
  facts.log_size = now;
  facts.log_size_at_commit = at_commit;
  return facts;
}

// The pending rule: the run record decides before the log. A record not marked failed is pending
// whatever the log's last line; one marked failed is a failed run; one with neither its source
// folder nor the marker beside it is done. A staged update with its marker and no record is
// pending unless a run that began after its commit ended with a failure line.
TEST(PendingOperation, TheRecordDecidesBeforeTheLog) {
  using enum UcOperation;
  using Kind = UcRunKind;
  const std::string failed = "update\nfailed\tMoving Failed:  x\n";
  const std::vector<PendingCase> cases = {
      {"nothing there", factsOf(std::nullopt, false, false, Kind::finished), none, none},
      {"record update", factsOf("update", true, true, Kind::interrupted), update, update},
      {"record downgrade", factsOf("downgrade", false, true, Kind::interrupted), downgrade,
       downgrade},
      {"record beside a staging", factsOf("downgrade", true, true, Kind::none), downgrade,
       downgrade},
      // A second launcher's lock line, or a failure line of an earlier run, after an ended run.
      {"record not failed, log says failed", factsOf("update\n", true, true, Kind::failed), update,
       update},
      {"record not failed, log cut short", factsOf("update", true, false, Kind::interrupted),
       update, update},
      {"record failed", factsOf(failed, true, true, Kind::failed), update, none, true},
      {"record failed, log lost its line", factsOf(failed, true, true, Kind::interrupted), update,
       none, true},
      {"record failed, a retry under way", factsOf(failed + "retry\n", true, true, Kind::failed),
       update, update},
      {"rollback under way", factsOf(failed + "rollback\n", true, true, Kind::interrupted),
       rollback, rollback},
      {"rollback under way, update folder gone",
       factsOf(failed + "rollback\n", false, false, Kind::interrupted, true), rollback, rollback},
      {"rollback failed", factsOf(failed + "rollback\nfailed\ty\n", false, true, Kind::failed),
       rollback, none, true},
      // Neither source folder nor marker: only the record's removal was left, whatever it says.
      {"record done", factsOf("update", false, false, Kind::interrupted), none, none},
      {"record done, marked failed", factsOf(failed, false, false, Kind::failed, true), none, none,
       true},
      {"downgrade record done", factsOf("downgrade", true, false, Kind::finished), none, none},
      {"rollback done", factsOf(failed + "rollback\n", false, false, Kind::finished), none, none},
      // A record cut short names nothing, as the launcher reads it: the staging decides.
      {"record cut short", factsOf("", true, true, Kind::interrupted), update, update},
      {"record cut short alone", factsOf("upd", false, false, Kind::interrupted), none, none},
      {"staging and marker, no run", factsOf(std::nullopt, true, true, Kind::none), update, update},
      {"staging and marker, interrupted", factsOf(std::nullopt, true, true, Kind::interrupted),
       update, update},
      {"staging and marker, finished before", factsOf(std::nullopt, true, true, Kind::finished),
       update, update},
      {"staging and marker, failed", factsOf(std::nullopt, true, true, Kind::failed), update, none,
       true},
      {"staging committed after a failed run", stagingCommittedAt(900, 900, Kind::failed), update,
       update, true},
      {"staging whose run failed", stagingCommittedAt(900, 1000, Kind::failed), update, none, true},
      {"staging whose run was ended", stagingCommittedAt(900, 1000, Kind::interrupted), update,
       update},
      {"staging without marker", factsOf(std::nullopt, true, false, Kind::none), none, none},
      {"marker without staging", factsOf(std::nullopt, false, true, Kind::interrupted), none, none},
  };
  for (const PendingCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(operationLeft(row.facts), row.left);
    EXPECT_EQ(pendingOperation(row.facts), row.pending);
    EXPECT_EQ(lastRunFailed(row.facts), row.failed);
  }
}

// The record's failure line is the message shown; a done record is done, and says nothing.
TEST(RecordedFailure, IsTheLastFailedLineOfARecordNotDone) {
  const std::string failed = "update\nfailed\tFile Blocked:  open a.dll: x\n";
  EXPECT_EQ(recordedFailure(factsOf(failed, true, true, UcRunKind::interrupted)),
            "File Blocked:  open a.dll: x");
  EXPECT_EQ(recordedFailure(factsOf(failed + "retry\n", true, true, UcRunKind::failed)),
            std::nullopt);
  EXPECT_EQ(recordedFailure(factsOf(failed, false, false, UcRunKind::failed)), std::nullopt);
  EXPECT_TRUE(recordIsDone(factsOf(failed, false, false, UcRunKind::failed, true)));
  EXPECT_FALSE(recordIsDone(factsOf(failed, true, false, UcRunKind::failed)));
  EXPECT_FALSE(recordIsDone(factsOf(std::nullopt, false, false, UcRunKind::failed)));
}

// Only a failed update whose backup carries its staging's identity can be rolled back.
TEST(RollbackPossible, NeedsAFailedUpdateAndItsOwnBackup) {
  struct Row {
    std::string name;
    std::string record;
    std::string backup_identity;
    bool possible;
  };
  const std::string failed = "update\nidentity\tab12\nfailed\tx\n";
  const std::vector<Row> rows = {
      {"its own backup", failed, "ab12\n", true},
      {"another update's backup", failed, "cd34", false},
      {"no backup identity", failed, "", false},
      {"a staging without identity", "update\nfailed\tx\n", "", false},
      {"not failed", "update\nidentity\tab12\n", "ab12", false},
      {"a rollback under way", failed + "rollback\n", "ab12", false},
      {"a failed downgrade", "downgrade\nidentity\tab12\nfailed\tx\n", "ab12", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFacts facts = factsOf(row.record, true, true, UcRunKind::failed, true);
    facts.backup_identity = row.backup_identity;
    EXPECT_EQ(rollbackPossible(facts), row.possible);
  }
}

// The note reads back what it wrote, and a line cut short or of another form counts as unwritten.
TEST(LastUpdateNote, ReadsWhatItWritesAndPassesOverTheRest) {
  const LastUpdateNote both{.confirmed = "ab12", .committed = ""};
  const LastUpdateNote read = readLastUpdateNote(lastUpdateNoteText(both));
  EXPECT_EQ(read.confirmed, both.confirmed);
  EXPECT_EQ(read.committed, both.committed);
  EXPECT_EQ(lastUpdateNoteText(both), "confirmed\tab12\ncommitted\t\n");
  const LastUpdateNote cut = readLastUpdateNote("other\nconfirmed\tab12\ncommitted\tcd");
  EXPECT_EQ(cut.confirmed, "ab12");
  EXPECT_EQ(cut.committed, std::nullopt);
  // A commit keeps the update last seen finished until its own run is.
  const LastUpdateNote committed = noteOfCommit(cut, "cd34");
  EXPECT_EQ(committed.confirmed, "ab12");
  EXPECT_EQ(committed.committed, "cd34");
}

// The committed update becomes the last finished one only when nothing of its run is left and its
// own backup is the one there (none for a commit that kept none).
TEST(NoteOfFinish, OnlyWhenTheRunIsDoneAndTheBackupIsItsOwn) {
  struct Row {
    std::string name;
    std::optional<std::string> committed;
    UpdateFacts facts;
    bool staging_there;
    std::optional<std::string> confirmed;  // nothing: the note does not change
  };
  const auto withBackup = [](std::string identity) {
    UpdateFacts facts = factsOf(std::nullopt, false, false, UcRunKind::finished, true);
    facts.backup_identity = std::move(identity);
    return facts;
  };
  const UpdateFacts nothing_there = factsOf(std::nullopt, false, false, UcRunKind::finished);
  const std::vector<Row> rows = {
      {"its backup, nothing left", "cd34", withBackup("cd34\n"), false, "cd34"},
      {"another backup", "cd34", withBackup("ab12"), false, std::nullopt},
      {"no backup", "cd34", nothing_there, false, std::nullopt},
      {"a commit without backup, none there", "", nothing_there, false, ""},
      {"a commit without backup, an earlier one put back", "", withBackup("ab12"), false,
       std::nullopt},
      {"a staging under way", "cd34", withBackup("cd34"), true, std::nullopt},
      {"the update pending", "cd34",
       [&] {
         UpdateFacts facts = withBackup("cd34");
         facts.update_folder = facts.reboot_marker = true;
         return facts;
       }(),
       false, std::nullopt},
      {"a run record left", "cd34",
       [&] {
         UpdateFacts facts = withBackup("cd34");
         facts.run_record = "update\nfailed\tx\n";
         return facts;
       }(),
       false, std::nullopt},
      {"the marker left", "cd34",
       [&] {
         UpdateFacts facts = withBackup("cd34");
         facts.reboot_marker = true;
         return facts;
       }(),
       false, std::nullopt},
      {"nothing committed", std::nullopt, withBackup("cd34"), false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<LastUpdateNote> finished = noteOfFinish(
        {.confirmed = "ab12", .committed = row.committed}, row.facts, row.staging_there);
    ASSERT_EQ(finished.has_value(), row.confirmed.has_value());
    if (finished) {
      EXPECT_EQ(finished->confirmed, row.confirmed);
      EXPECT_EQ(finished->committed, std::nullopt);
    }
  }
}

// A downgrade puts back only the backup of the update last seen finished, or, before any was
// seen, the backup that is there.
TEST(BackupRefusal, OnlyTheLastFinishedUpdatesBackup) {
  struct Row {
    std::string name;
    std::optional<std::string> confirmed;
    bool backup_folder;
    std::string backup_identity;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"its own", "ab12", true, "ab12\n", false},
      {"another update's", "ab12", true, "cd34", true},
      {"one without identity", "ab12", true, "", true},
      {"none there", "ab12", false, "", true},
      {"the last update kept none", "", true, "ab12", true},
      {"kept before the note, without identity", std::nullopt, true, "", false},
      {"kept before the note, with identity", std::nullopt, true, "cd34", false},
      {"none before the note", std::nullopt, false, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(backupRefusal({.confirmed = row.confirmed, .committed = "ef56"}, row.backup_folder,
                            row.backup_identity)
                  .empty(),
              !row.refused);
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
  for (const std::string_view entry :
       std::initializer_list<std::string_view>{"../x.dll",
                                               "/x",
                                               "C:x",
                                               "a/../../x",
                                               "...",
                                               ".update_client.lock",
                                               ".UPDATE_CLIENT.staging/x.dll",
                                               ".update_client.tmp..need_reboot",
                                               ".Update_Client\\x",
                                               "nul.dll",
                                               "files_to_update/x.dll",
                                               "launcher.log",
                                               ".launcher_record",
                                               "launcher.exe.old",
                                               "files",
                                               "",
                                               "a.dll\nb.dll",
                                               "a.dll\r",
                                               "backup/notes.txt",
                                               "BACKUP./.update_client.added",
                                               ".launcher_rollback",
                                               ".launcher_x",
                                               ".update_client.x",
                                               "./.update_client.to_delete/x",
                                               "lib/../.update_client.last_update",
                                               ".blocking_files",
                                               std::string_view("a\0b", 3),
                                               "a\xff.txt",
                                               "lib/\xC3.dll"}) {
    EXPECT_FALSE(isAcceptedEntry(entry)) << entry;
  }
}

// A blocking file is an accepted entry, and not the launcher that checks it, however spelt.
TEST(BlockingFileRefusal, RefusesUnsafeEntriesAndTheLaunchersOwnFile) {
  struct Case {
    std::string_view entry;
    std::string_view refusal;
  };
  const std::vector<Case> cases = {
      {"brox_manager.exe", ""},
      {"plugins\\sample_plugin.dll", ""},
      {"lib/launcher.exe", ""},
      {"Pr\xC3\xBC"
       "fung.dll",
       ""},
      {"..\\..\\Windows\\explorer.exe", "not a safe entry"},
      {"C:\\Windows\\explorer.exe", "not a safe entry"},
      {".update_client.lock", "not a safe entry"},
      {"launcher.log", "not a safe entry"},
      {"launcher.exe.old", "not a safe entry"},
      {"files_to_update/brox_manager.exe", "not a safe entry"},
      {"a\xff.dll", "not a safe entry"},
      {"", "not a safe entry"},
      {"launcher.exe", "the launcher's own file"},
      {"LAUNCHER.EXE", "the launcher's own file"},
      {"./launcher.exe. ", "the launcher's own file"},
  };
  for (const Case& c : cases) EXPECT_EQ(blockingFileRefusal(c.entry), c.refusal) << c.entry;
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

namespace update_client {
namespace {

TEST(KnownHashes, ReadBackAsWrittenAndALineOfAnotherFormIsLeftOut) {
  const std::string sha = std::string(64, 'a');
  const KnownHashes hashes = {{"brox_manager.exe", {sha, 12, 133'000'000'000'000'000}},
                              {"data/a b.bin", {std::string(64, '0'), 0, 1}}};
  EXPECT_EQ(readKnownHashes(knownHashesText(hashes)), hashes);

  const std::string good = sha + "\t5\t7\tgood.txt\n";
  const std::string lines[] = {
      std::string(63, 'a') + "\t5\t7\tshort.txt\n",    // not a SHA-256
      std::string(64, 'A') + "\t5\t7\tupper.txt\n",    // not lowercase
      sha + "\tfive\t7\tsize.txt\n",                   // not a number
      sha + "\t5\t99999999999999999999\tlarge.txt\n",  // over 64 bits
      sha + "\t5\t7\t\n",                              // no entry
      sha + "\t5\n",                                   // too few fields
  };
  for (const std::string& line : lines) {
    const KnownHashes read = readKnownHashes(line + good);
    EXPECT_EQ(read.size(), 1u) << line;
    EXPECT_EQ(read.count("good.txt"), 1u) << line;
  }
  EXPECT_TRUE(readKnownHashes("").empty());
}

}  // namespace
}  // namespace update_client
