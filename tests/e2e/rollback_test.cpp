// The run record's failed state and the rollback of a failed update: a run that ends with a
// failure line marks its record failed with that line; a second launcher touches nothing;
// `-downgrade` on an update's record marked failed gives back the installation as it was before
// the update, file for file, even when it is itself ended at any step; and it refuses a backup
// made for another update, or a record not marked failed, touching nothing.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "crypto.h"
#include "harness.h"

namespace e2e {
namespace {

const std::string kRollingBack = "Rolling back the failed update";
const std::string kIdentity = "5b2e0c5d9a1f4e7b8c3d2a1f0e9d8c7b";

// What a rollback may leave different from the installation before the update: the log, the
// launcher's leftover, the library's own files, and the stand-in manager's note of its start.
const std::vector<std::string> kMayDiffer = {"launcher.log", "launcher.exe.old", ".update_client",
                                             "manager_started.txt"};

class RollbackCase : public LauncherCase {
 protected:
  // Version 1: two installed files at the top, one in lib/, the user's settings; `program` is the
  // build of the launcher that runs.
  void installVersionOne(const std::string& program = "launcher.exe") {
    useLauncherAt("launcher.exe", program);
    installStandInManager();
    for (const char* entry : {"a.dll", "lib/b.dll", "c.dll"})
      write(entry, "old " + std::string(entry));
    write("user.cfg", "user settings");
    write(".blocking_files", kManagerProgram + "\n");
  }

  // The update as the library stages it: three installed files replaced, two added (one in new
  // folders), the staging's identity in files_to_update and in the backup that `backup_identity`
  // names, the backup's list of what the update adds.
  void stageUpdateWithBackup(const std::string& backup_identity, bool added_list = true) {
    std::string list;
    for (const std::string& entry : entries_) {
      write("files_to_update/" + entry, "new " + entry);
      list += entry + "\n";
    }
    write("files_to_update/files", list);
    write("files_to_update/.update_client.id", kIdentity);
    std::string kept;
    for (const std::string& entry : kept_) {
      write("backup/" + entry, read(entry));
      kept += entry + "\n";
    }
    write("backup/files", kept);
    if (!backup_identity.empty()) write("backup/.update_client.id", backup_identity);
    if (added_list) write("backup/.update_client.added", "new/\nnew/sub/\nnew/sub/x.dat\nd.txt\n");
    write(".need_reboot", "");
  }

  // The disk as an update's run left it when the move of d.txt failed after its placeholder was
  // made: a.dll, new/sub/x.dat and lib/b.dll moved, d.txt empty, c.dll never moved.
  void leaveFailedUpdate() {
    stageUpdateWithBackup(kIdentity);
    for (const char* entry : {"a.dll", "new/sub/x.dat", "lib/b.dll"}) {
      makeFolder("new/sub");
      ASSERT_TRUE(MoveFileExW(at("files_to_update/" + std::string(entry)).c_str(),
                              at(entry).c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    write("d.txt", "");
    write(".launcher_record", "update\nidentity\t" + kIdentity + "\nfailed\t" + kFailure + "\n");
  }

  RunResult runDowngrade() const { return run(L"launcher.exe -downgrade"); }

  // A rollback's end: the installation before the update, the sources, marker, record and plan
  // gone, the manager started once.
  void expectRolledBack(const RunResult& result, const std::map<std::string, std::string>& before) {
    EXPECT_EQ(result.exit_code, 0u) << (result.log.empty() ? "" : result.log.back());
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(result.log.back(), kLaunched);
    // The manager runs on after the launcher's exit: its record is whole before the tree is read.
    EXPECT_EQ(managerStarts(), 1u);
    EXPECT_EQ(treeWithContents(kMayDiffer), before);
    for (const char* gone : {".launcher_record", ".launcher_rollback", ".need_reboot",
                             "files_to_update", "backup", ".launcher_lock"}) {
      EXPECT_FALSE(exists(gone)) << gone;
    }
  }

  const std::string kFailure =
      "Moving Failed:  rename files_to_update\\d.txt d.txt: Access denied.";
  std::vector<std::string> entries_ = {"a.dll", "new/sub/x.dat", "lib/b.dll", "d.txt", "c.dll"};
  std::vector<std::string> kept_ = {"a.dll", "lib/b.dll", "c.dll"};
};

// A file held for good by a program that .blocking_files does not name ends the update's run; its
// record is marked failed with the run's last line. The rollback then gives back version 1 file
// for file, though the file is still held: the update never moved it, so it is not touched.
TEST_F(RollbackCase, HeldFileFailsTheUpdateAndTheRollbackGivesBackTheInstallation) {
  installVersionOne();
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  stageUpdateWithBackup(kIdentity);
  {
    const HeldFile held(at("c.dll"), "readwrite");
    const RunResult failed = runUpdate();
    EXPECT_EQ(failed.exit_code, 1u);
    ASSERT_FALSE(failed.log.empty());
    const std::string& last = failed.log.back();
    EXPECT_TRUE(last.starts_with("Moving Failed:  rename files_to_update\\c.dll c.dll: ")) << last;
    EXPECT_EQ(read(".launcher_record"),
              "update\nidentity\t" + kIdentity + "\nfailed\t" + last + "\n");
    EXPECT_EQ(read("a.dll"), "new a.dll");

    const RunResult rolled_back = runDowngrade();
    EXPECT_NE(std::find(rolled_back.log.begin(), rolled_back.log.end(), kRollingBack),
              rolled_back.log.end());
    EXPECT_EQ(rolled_back.exit_code, 0u);
  }
  expectRolledBack(RunResult{0, "", logMessages()}, before);
}

// An update that replaced the launcher and then failed: the rollback runs from the new launcher,
// sets it aside beside the update's own leftover, and puts the kept launcher back whole.
TEST_F(RollbackCase, RollbackPutsBackTheLauncherThatTheUpdateReplaced) {
  installVersionOne();
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  entries_ = {"launcher.exe", "a.dll", "c.dll"};
  kept_ = entries_;
  stageUpdateWithBackup(kIdentity, false);
  write("backup/.update_client.added", "");
  const std::string new_launcher = read("launcher.exe") + "new version";
  write("files_to_update/launcher.exe", new_launcher);
  {
    const HeldFile held(at("c.dll"), "readwrite");
    const RunResult failed = runUpdate();
    EXPECT_EQ(failed.exit_code, 1u);
    ASSERT_FALSE(failed.log.empty());
    EXPECT_TRUE(failed.log.back().starts_with("Moving Failed:  rename files_to_update\\c.dll"))
        << failed.log.back();
    ASSERT_EQ(read("launcher.exe"), new_launcher);

    const RunResult rolled_back = runDowngrade();
    EXPECT_EQ(rolled_back.exit_code, 0u) << (rolled_back.log.empty() ? "" : rolled_back.log.back());
  }
  expectRolledBack(RunResult{0, "", logMessages()}, before);
}

// A run that takes up an earlier run's record and fails before its first move marks the record
// failed too: the application then reports it rather than starting the launcher again.
TEST_F(RollbackCase, FailureOfAResumedRunMarksTheRecord) {
  installVersionOne();
  stageUpdateWithBackup(kIdentity);
  write(".launcher_record", "update");
  const HeldFile manager(at(kManagerProgram), "none");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  const std::string blocked =
      "File Blocked:  open " + kManagerProgram + ": " + systemMessage(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(result.log, (std::vector<std::string>{kWaiting, blocked}));
  EXPECT_EQ(read(".launcher_record"), "update\nfailed\t" + blocked + "\n");
}

// A record held for a moment when the run fails, as a scanner holds it, delays the failure mark
// but does not cost it: the run waits the hold out, marks the record, then writes its last line.
TEST_F(RollbackCase, RecordHeldForAMomentAtTheFailureIsStillMarked) {
  installVersionOne();
  stageUpdateWithBackup(kIdentity);
  write("files_to_update/files", "a.dll\n../outside.dll\n");
  write(".launcher_record", "update");
  HeldFile record(at(".launcher_record"), "read");

  Program launcher = startLauncher(L"launcher.exe -update");
  awaitLogMessage(launcher, kChecked);
  // Past the check the list is refused at once: the run now waits to mark the record.
  EXPECT_FALSE(launcher.endsWithin(1500)) << "the run did not wait for the held record";
  record.letGo();
  const DWORD exit_code = launcher.finish();

  EXPECT_EQ(exit_code, 1u);
  const std::string refused = kListFailed + "unsafe path \"../outside.dll\"";
  EXPECT_EQ(logMessages(), (std::vector<std::string>{kWaiting, kChecked, refused}));
  EXPECT_EQ(read(".launcher_record"), "update\nfailed\t" + refused + "\n");
}

// A retry appends "retry" before its first move, so that the record no longer says failed; its
// own failure marks the record again with its own line.
TEST_F(RollbackCase, RetryClearsTheMarkBeforeItsFirstMove) {
  installVersionOne();
  stageUpdateWithBackup(kIdentity);
  const std::string record = "update\nidentity\t" + kIdentity + "\nfailed\t" + kFailure + "\n";
  write(".launcher_record", record);
  {
    const HeldFile held(at("c.dll"), "readwrite");
    const RunResult result = runUpdate();
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(read(".launcher_record"), record + "retry\nfailed\t" + result.log.back() + "\n");
  }
  const RunResult finished = runUpdate();
  EXPECT_EQ(finished.exit_code, 0u);
  EXPECT_FALSE(exists(".launcher_record"));
  EXPECT_EQ(read("c.dll"), "new c.dll");
}

// A launcher that finds the lock taken ends with its lock line and touches nothing: not the
// record, whatever it says, and no other file.
TEST_F(RollbackCase, SecondLauncherTouchesNeitherTheRecordNorAnythingElse) {
  installVersionOne();
  leaveFailedUpdate();
  write(".launcher_lock", "");
  const HeldFile lock(at(".launcher_lock"), "none");
  const std::vector<std::string> left_out = {"launcher.log", ".launcher_lock"};
  const std::map<std::string, std::string> before = treeWithContents(left_out);

  size_t runs = 0;
  for (const wchar_t* command_line : {L"launcher.exe -update", L"launcher.exe -downgrade"}) {
    const RunResult result = run(command_line);
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_EQ(result.log.size(), ++runs);  // its one line
    EXPECT_TRUE(result.log.back().starts_with("Cannot lock the installation:  "))
        << result.log.back();
    EXPECT_EQ(treeWithContents(left_out), before);
  }
}

// A rollback ended by TerminateProcess amid putting files back, at a moment found by watching
// the log: the last file to put back is held, so the rollback stops before it (it waits for the
// hold, or fails on it) with every earlier file back. Once the file is let go, the next -downgrade
// run finishes the rollback.
TEST_F(RollbackCase, RollbackEndedAmidItsRestoresIsFinished) {
  constexpr long kExtra = 200;
  installVersionOne();
  for (long i = 0; i < kExtra; ++i) {
    const std::string entry = "lib/k" + std::to_string(i) + ".dll";
    write(entry, "old " + entry);
    entries_.push_back(entry);
    kept_.push_back(entry);
  }
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  leaveFailedUpdate();
  for (long i = 0; i < kExtra; ++i) {
    const std::string entry = "lib/k" + std::to_string(i) + ".dll";
    ASSERT_TRUE(MoveFileExW(at("files_to_update/" + entry).c_str(), at(entry).c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  }
  const std::string last = "lib/k" + std::to_string(kExtra - 1) + ".dll";
  {
    const HeldFile held(at(last), "readwrite");
    const auto restored = [&] {
      const std::vector<std::string> log = logMessagesSoFar();
      return std::count_if(log.begin(), log.end(),
                           [](const std::string& m) { return m.starts_with("Restored:  "); });
    };
    Program launcher = startLauncher(L"launcher.exe -downgrade");
    // a.dll, lib/b.dll and every extra file but the last.
    while (restored() < kExtra + 1 && !launcher.hasEnded()) {
      if (millisecondsLeftInCase() == 0) failCase("the rollback did not reach the held file");
      Sleep(1);
    }
    launcher.endNow();
    EXPECT_EQ(restored(), kExtra + 1);
  }
  EXPECT_TRUE(exists(".launcher_record"));
  EXPECT_EQ(read("a.dll"), "old a.dll");
  EXPECT_EQ(read(last), "new " + last);
  std::set<std::string> allowed = firstElements(entries_);
  for (const auto& [name, contents] : before) allowed.insert(name.substr(0, name.find('/')));
  EXPECT_EQ(namesNeitherOwnedNor(allowed), std::vector<std::string>{});

  const RunResult result = runDowngrade();

  expectRolledBack(result, before);
}

struct Refusal {
  const char* name;
  std::string backup_identity;  // "" for none
  bool failed;                  // the record is marked failed
  std::string line;
  bool added_list = true;       // the backup lists what the update adds
  std::string also_added = "";  // a further line of that list
};

class RefusedRollbackTest : public RollbackCase, public ::testing::WithParamInterface<Refusal> {};

// A rollback uses only the backup made for this very update, and only after the update failed:
// otherwise it ends with a clear line and touches nothing, record included.
TEST_P(RefusedRollbackTest, TouchesNothing) {
  const Refusal& refusal = GetParam();
  installVersionOne();
  stageUpdateWithBackup(refusal.backup_identity, refusal.added_list);
  if (!refusal.also_added.empty()) {
    write("backup/.update_client.added",
          read("backup/.update_client.added") + refusal.also_added + "\n");
  }
  write(".launcher_record", "update\nidentity\t" + kIdentity + "\n" +
                                (refusal.failed ? "failed\t" + kFailure + "\n" : ""));
  const std::map<std::string, std::string> before = treeWithContents({"launcher.log"});

  const RunResult result = runDowngrade();

  EXPECT_EQ(result.exit_code, 1u);
  ASSERT_FALSE(result.log.empty());
  EXPECT_EQ(result.log.back(), refusal.line);
  EXPECT_EQ(treeWithContents({"launcher.log"}), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRollbackTest,
    ::testing::Values(
        Refusal{"BackupOfAnotherUpdate", "0123456789abcdef0123456789abcdef", true,
                "Cannot roll back:  the backup belongs to another update"},
        Refusal{"BackupWithoutIdentity", "", true, "Cannot roll back:  no backup of this update"},
        Refusal{"BackupWithoutAddedList", kIdentity, true,
                "Cannot roll back:  no backup of this update", false},
        Refusal{"RecordNotMarkedFailed", kIdentity, false, "Unfinished operation:  update"},
        // The backup's lists, like any list, may not name what the launcher or the client owns.
        Refusal{"AddedListNamesTheClientsFile", kIdentity, true,
                "Cannot roll back:  unsafe path \".update_client.reported\"", true,
                ".update_client.reported"},
        Refusal{"AddedListNamesTheBlockingList", kIdentity, true,
                "Cannot roll back:  unsafe path \".blocking_files\"", true, ".blocking_files"},
        Refusal{"AddedListNamesTheBackup", kIdentity, true,
                "Cannot roll back:  unsafe path \"BACKUP/\"", true, "BACKUP/"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A backup that holds a link gives back nothing from outside the installation: the rollback ends
// before it changes a file, and once the backup is whole again the next -downgrade run finishes it.
struct LinkedBackup {
  const char* name;
  std::string link;  // the folder in the installation that becomes a link to one outside
  std::string line;
};

void PrintTo(const LinkedBackup& linked, std::ostream* out) { *out << linked.name; }

class LinkedBackupTest : public RollbackCase, public ::testing::WithParamInterface<LinkedBackup> {};

TEST_P(LinkedBackupTest, RollbackTakesNothingFromOutside) {
  const LinkedBackup& linked = GetParam();
  useInstallationFolder("install");
  installVersionOne();
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  leaveFailedUpdate();
  const stdfs::path outside = dir().parent_path() / "outside";
  stdfs::rename(at(linked.link), outside);
  const auto outsideFiles = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(outside))
      if (entry.is_regular_file()) files[utf8(entry.path())] = readFile(entry.path());
    return files;
  };
  const std::map<std::string, std::string> outside_before = outsideFiles();
  const std::map<std::string, std::string> left = treeWithContents({"launcher.log", ".launcher"});
  {
    const UnixLink link(outside, at(linked.link));
    if (!link.made()) GTEST_SKIP() << "no Unix link could be made: the system is not Wine";

    const RunResult refused = runDowngrade();

    EXPECT_EQ(refused.exit_code, 1u);
    ASSERT_FALSE(refused.log.empty());
    EXPECT_EQ(refused.log.back(), linked.line);
    EXPECT_FALSE(exists(".launcher_rollback"));
  }
  EXPECT_EQ(treeWithContents({"launcher.log", ".launcher"}), left);
  EXPECT_EQ(outsideFiles(), outside_before);
  stdfs::rename(outside, at(linked.link));

  expectRolledBack(runDowngrade(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedBackupTest,
    ::testing::Values(LinkedBackup{"BackupFolderItself", "backup",
                                   "Cannot roll back:  open backup\\files: passes through a link"},
                      LinkedBackup{
                          "FolderInTheBackup", "backup/lib",
                          "Cannot roll back:  open backup\\lib/b.dll: passes through a link"}),
    [](const ::testing::TestParamInfo<LinkedBackup>& info) { return info.param.name; });

// How far an ended rollback got, built on disk step by step: each state is the one before it plus
// one more step of the rollback.
struct RollbackState {
  const char* name;
  int steps;  // how many of the steps below were done
  bool torn_plan = false;
  bool rollback_failed = false;
};

class EndedRollbackTest : public RollbackCase, public ::testing::WithParamInterface<RollbackState> {
 protected:
  // The steps of a rollback of leaveFailedUpdate(), in order.
  void doSteps(int steps) {
    const std::string plan =
        "restore\ta.dll\nrestore\tlib/b.dll\nremove\tnew/sub/x.dat\nplaceholder\td.txt\n"
        "folder\tnew/sub\nfolder\tnew\nend\n";
    const std::vector<std::function<void()>> all = {
        [&] { write(".launcher_record", read(".launcher_record") + "rollback\n"); },
        [&] { write(".launcher_rollback", plan); },
        [&] {
          ASSERT_TRUE(MoveFileExW(at("backup/a.dll").c_str(), at("a.dll").c_str(),
                                  MOVEFILE_REPLACE_EXISTING));
        },
        [&] {
          ASSERT_TRUE(MoveFileExW(at("backup/lib/b.dll").c_str(), at("lib/b.dll").c_str(),
                                  MOVEFILE_REPLACE_EXISTING));
          stdfs::remove(at("new/sub/x.dat"));
          stdfs::remove(at("d.txt"));
          stdfs::remove(at("new/sub"));
          stdfs::remove(at("new"));
        },
        [&] { stdfs::remove_all(at("files_to_update")); },
        [&] { stdfs::remove_all(at("backup")); },
        [&] { stdfs::remove(at(".launcher_rollback")); },
        [&] { stdfs::remove(at(".need_reboot")); },
    };
    for (int i = 0; i < steps; ++i) all[static_cast<size_t>(i)]();
  }
};

// A rollback ended at any step finishes on the next -downgrade run, from the plan it wrote down
// before it changed anything; a plan cut short is made again from the unchanged disk; a rollback
// that failed is tried again.
TEST_P(EndedRollbackTest, NextRunFinishesIt) {
  const RollbackState& state = GetParam();
  installVersionOne();
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  leaveFailedUpdate();
  doSteps(state.steps);
  if (state.torn_plan) write(".launcher_rollback", "restore\ta.dll\nrestore\tlib/b");
  if (state.rollback_failed) {
    write(".launcher_record", read(".launcher_record") + "failed\tCannot roll back:  x\n");
  }

  const RunResult result = runDowngrade();

  expectRolledBack(result, before);
  EXPECT_EQ(std::count(result.log.begin(), result.log.end(), kRollingBack), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EndedRollbackTest,
    ::testing::Values(RollbackState{"NotBegun", 0}, RollbackState{"RollbackRecorded", 1},
                      RollbackState{"PlanCutShort", 1, true}, RollbackState{"PlanWritten", 2},
                      RollbackState{"OneRestored", 3}, RollbackState{"FilesDone", 4},
                      RollbackState{"UpdateFolderRemoved", 5}, RollbackState{"BackupRemoved", 6},
                      RollbackState{"PlanRemoved", 7}, RollbackState{"MarkerDeleted", 8},
                      RollbackState{"RollbackFailed", 2, false, true}),
    [](const ::testing::TestParamInfo<RollbackState>& info) { return info.param.name; });

// The line by which a rollback's record names its plan: the SHA-256 of the plan's bytes.
std::string planLine(const std::string& plan) {
  return "plan\t" + platform::sha256Hex(plan) + "\n";
}

struct PlantedPlan {
  const char* name;
  std::string record_tail;  // appended to the failed update's record
};

void PrintTo(const PlantedPlan& planted, std::ostream* out) { *out << planted.name; }

class PlantedPlanTest : public RollbackCase, public ::testing::WithParamInterface<PlantedPlan> {};

// A plan that the record does not name, whatever it holds, is no plan of this rollback: it is
// deleted and a plan is made from the disk, so nothing outside the installation is touched and
// the installation comes back as it was before the update.
TEST_P(PlantedPlanTest, IsReplacedByOneMadeFromTheDisk) {
  useInstallationFolder("install");
  installVersionOne();
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  leaveFailedUpdate();
  write("../victim.txt", "victim");
  write(".launcher_record", read(".launcher_record") + GetParam().record_tail);
  write(".launcher_rollback", "remove\t../victim.txt\nend\n");

  expectRolledBack(runDowngrade(), before);
  EXPECT_EQ(read("../victim.txt"), "victim");
}

INSTANTIATE_TEST_SUITE_P(
    Records, PlantedPlanTest,
    ::testing::Values(PlantedPlan{"RollbackNotBegun", ""},
                      PlantedPlan{"RollbackUnderWayWithoutPlan", "rollback\n"},
                      PlantedPlan{"RecordNamesAnotherPlan", "rollback\n" + planLine("end\n")}),
    [](const ::testing::TestParamInfo<PlantedPlan>& info) { return info.param.name; });

class OwnPlanRefusalTest : public RollbackCase,
                           public ::testing::WithParamInterface<const char*> {};

// A plan that the record names is still checked, every entry by the entry rules, before anything
// changes: one refused entry ends the run with its line, and no file is touched.
TEST_P(OwnPlanRefusalTest, TouchesNothing) {
  const std::string step = GetParam();
  useInstallationFolder("install");
  installVersionOne();
  leaveFailedUpdate();
  write("../victim.txt", "victim");
  const std::string plan = "restore\ta.dll\n" + step + "\nend\n";
  write(".launcher_rollback", plan);
  write(".launcher_record", read(".launcher_record") + "rollback\n" + planLine(plan));
  const std::vector<std::string> left_out = {"launcher.log", ".launcher_record"};
  const std::map<std::string, std::string> before = treeWithContents(left_out);

  const RunResult result = runDowngrade();

  EXPECT_EQ(result.exit_code, 1u);
  ASSERT_FALSE(result.log.empty());
  EXPECT_EQ(result.log.back(),
            "Cannot roll back:  unsafe path \"" + step.substr(step.find('\t') + 1) + "\"");
  EXPECT_EQ(treeWithContents(left_out), before);
  EXPECT_EQ(read("../victim.txt"), "victim");
}

INSTANTIATE_TEST_SUITE_P(Steps, OwnPlanRefusalTest,
                         ::testing::Values("remove\t../victim.txt", "remove\tbackup/files",
                                           "remove\t.launcher_record", "folder\tfiles_to_update",
                                           "restore\t.update_client.reported"));

struct HeldFolder {
  const char* name;
  const char* program;  // the build of the launcher that runs
  bool waits;           // whether it waits out a passing hold
};

void PrintTo(const HeldFolder& held, std::ostream* out) { *out << held.name; }

class HeldFolderTest : public RollbackCase, public ::testing::WithParamInterface<HeldFolder> {};

// A folder that the update made, held when the rollback comes to remove it and let go three
// seconds later: the rollback waits it out and finishes, with one line for the wait. The build
// that tries each operation once fails there, as the rollback would without its waiting.
TEST_P(HeldFolderTest, RemovalOfTheFolderWaitsOutThePassingHold) {
  const HeldFolder& c = GetParam();
  installVersionOne(c.program);
  const std::map<std::string, std::string> before = treeWithContents(kMayDiffer);
  leaveFailedUpdate();
  HeldFile holder(at("new/sub"), "readwrite");

  Program launcher = startLauncher(L"launcher.exe -downgrade");
  // The folders go after the files: the rollback reaches new/sub once its file is removed.
  awaitLogMessage(launcher, "Removed:  new/sub/x.dat");
  (void)launcher.endsWithin(3000);
  holder.letGo();
  RunResult result;
  result.exit_code = launcher.finish();
  result.log = logMessages();

  const std::string refusal = "remove new/sub: " + systemMessage(ERROR_SHARING_VIOLATION);
  std::vector<std::string> waited;
  std::copy_if(result.log.begin(), result.log.end(), std::back_inserter(waited),
               [](const std::string& m) { return m.starts_with(kWaited); });
  if (c.waits) {
    expectRolledBack(result, before);
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_TRUE(waited[0].ends_with(" ms, " + refusal)) << waited[0];
  } else {
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(result.log.back(), "Cannot roll back:  " + refusal);
    EXPECT_TRUE(waited.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, HeldFolderTest,
    ::testing::Values(HeldFolder{"Launcher", "launcher.exe", true},
                      HeldFolder{"TestBuildThatTriesOnce", "launcher_tries_once.exe", false}),
    [](const ::testing::TestParamInfo<HeldFolder>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
