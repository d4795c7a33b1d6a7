// The update client library end to end under Wine: staging, commit, the launcher's run, and what
// the application's next start is told.
#include "update_client.h"

#include "client_state.h"
#include "update_client_c.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "failing_allocations.h"
#include "harness.h"

#include <tlhelp32.h>

#include <optional>
#include <thread>

namespace e2e {
namespace {

// The library's installation handle, closed with the case.
using Installation = std::unique_ptr<UcInstallation, decltype(&ucClose)>;

constexpr std::string_view kFinished = "Brox Manager has been launched";

class UpdateClientCase : public LauncherCase {
 protected:
  Installation open() const { return Installation(ucOpen(utf8(dir())), &ucClose); }

  // Stages `entries` (each holding "new <entry>") and commits them, the stand-in manager being
  // the application's one blocking file.
  void stageAndCommit(UcInstallation* installation, const std::vector<std::string>& entries,
                      bool keep_backup = true) {
    UcStaging* staging = nullptr;
    const UcError begun = ucBegin(installation, &staging);
    ASSERT_TRUE(begun.ok()) << ucErrorText(begun);
    for (const std::string& entry : entries) {
      const std::string content = "new " + entry;
      const UcError added = ucAddFile(staging, entry, content.data(), content.size(),
                                      ucSha256(content.data(), content.size()));
      ASSERT_TRUE(added.ok()) << ucErrorText(added);
    }
    const UcError committed =
        ucCommit(staging, {.blocking_files = {kManagerProgram}, .keep_backup = keep_backup});
    ASSERT_TRUE(committed.ok()) << ucErrorText(committed);
  }

  // Waits until launcher.log's last message is `message` and the launcher has let go of its lock:
  // the launcher that the library started belongs to no harness program, so its end is seen in
  // its log and its lock, which goes when its process does.
  void awaitLastLine(const std::string& message) const {
    std::string last;
    while (millisecondsLeftInCase() > 0) {
      const std::vector<std::string> messages = completeMessages();
      last = messages.empty() ? "" : messages.back();
      if (last == message) {
        awaitFile(at(".launcher_lock"), "the launcher's end", nullptr, true);
        return;
      }
      Sleep(50);
    }
    failCase("launcher.log does not end with \"" + message + "\" but with \"" + last + "\"");
  }

  // The messages of launcher.log's whole lines, read while a launcher may be writing it: a line
  // that is being written is not taken yet.
  std::vector<std::string> completeMessages() const {
    std::vector<std::string> messages;
    if (!exists("launcher.log")) return messages;
    const std::string log = read("launcher.log");
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
         start = end + 1) {
      messages.push_back(end - start >= 20 ? log.substr(start + 20, end - start - 20) : "");
    }
    return messages;
  }

  // The line of a run that found the manager's file held.
  static std::string blockedLine() {
    return "File Blocked:  open " + kManagerProgram + ": " + systemMessage(ERROR_SHARING_VIOLATION);
  }

  // Starts the launcher for the committed update while the manager's file is held: the run ends
  // at its blocking check, before any move.
  void failRunOnTheHeldManager(UcInstallation* installation) const {
    const HeldFile manager(at(kManagerProgram), "none");
    const UcStarted started = ucStartLauncher(installation, UcOperation::update);
    ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
    awaitLastLine(blockedLine());
  }

  // The application's start finds the update pending: it starts the launcher, which finishes it.
  void expectStartFinishesTheUpdate(UcInstallation* installation) {
    const UcAtStart start = ucAtStart(installation);
    ASSERT_TRUE(start.error.ok()) << ucErrorText(start.error);
    EXPECT_TRUE(start.must_exit);
    EXPECT_EQ(start.started, UcOperation::update);
    managerRecord();
    awaitLastLine(std::string(kFinished));
  }

  // The processes that run the installation's launcher.exe or launcher.exe.old, opened with
  // `access`: a launcher that the library started belongs to no harness program.
  std::vector<platform::UniqueObject> launcherProcesses(DWORD access = 0) const {
    // With "\\" alone, as the system gives a process's image (a case's folder may hold a "/").
    const std::wstring launcher = at("launcher.exe").make_preferred().wstring();
    std::vector<platform::UniqueObject> found;
    const platform::UniqueObject snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
      platform::UniqueObject process(
          OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      wchar_t image[MAX_PATH * 4];
      DWORD size = MAX_PATH * 4;
      if (!process || !QueryFullProcessImageNameW(process.get(), 0, image, &size)) continue;
      if (CompareStringOrdinal(image, static_cast<int>(std::min<size_t>(size, launcher.size())),
                               launcher.c_str(), static_cast<int>(launcher.size()),
                               TRUE) == CSTR_EQUAL) {
        found.push_back(std::move(process));
      }
    }
    return found;
  }

  // The start at which the loop guard stops, and the one after it: one outcome, a failed run of
  // `operation` with the line of the record's mark (`found` after its label), told once, and what
  // the record so marked allows.
  void expectStoppedOnce(UcInstallation* installation, const std::string& found,
                         UcOperation operation, bool rollback_possible) const {
    const std::string line = "Launcher did not run:  " + found;
    const UcAtStart start = ucAtStart(installation);
    EXPECT_FALSE(start.must_exit);
    EXPECT_EQ(start.started, UcOperation::none);
    EXPECT_EQ(start.error.code, UcCode::launcher_cannot_run);
    EXPECT_EQ(start.error.found, found);
    EXPECT_TRUE(start.last_run.first_report);
    const std::string record = read(".launcher_record");
    EXPECT_TRUE(record.ends_with("\nfailed\t" + line + "\n")) << record;
    const UcAtStart later = ucAtStart(installation);
    EXPECT_FALSE(later.must_exit);
    EXPECT_TRUE(later.error.ok()) << ucErrorText(later.error);
    EXPECT_FALSE(later.last_run.first_report);
    for (const UcAtStart& each : {start, later}) {
      EXPECT_EQ(each.last_run.kind, UcRunKind::failed);
      EXPECT_EQ(each.last_run.line, line);
      EXPECT_EQ(each.last_run.operation, operation);
      EXPECT_EQ(each.retry_possible, operation);
      EXPECT_EQ(each.rollback_possible, rollback_possible);
    }
  }

  // The application's start finds a rollback under way: it starts the launcher for it and says
  // exit.
  void expectStartResumesTheRollback(UcInstallation* installation) const {
    const UcAtStart start = ucAtStart(installation);
    ASSERT_TRUE(start.error.ok()) << ucErrorText(start.error);
    ASSERT_TRUE(start.must_exit);
    EXPECT_EQ(start.started, UcOperation::rollback);
  }

  // Waits until no process runs the installation's launcher.exe or launcher.exe.old: a launcher
  // that leaves no line and takes no lock is seen gone only so.
  void awaitLaunchersGone() const {
    while (millisecondsLeftInCase() > 0) {
      if (launcherProcesses().empty()) return;
      Sleep(20);
    }
    failCase("a launcher still runs in " + utf8(dir()));
  }

  // How many of launcher.log's whole lines begin with `label`, read while a launcher may be
  // writing it.
  size_t linesBeginningWith(const std::string& label) const {
    const std::vector<std::string> log = logMessagesSoFar();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(label); }));
  }

  // Once the running launcher has written `count` more lines that begin with `label`, ends it as a
  // logoff or Task Manager would, and waits until it has gone: a cut after so many lines, at
  // whatever moment they come. Its process is taken first, so that nothing stands between the
  // last line counted and the end.
  void endLauncherAfter(const std::string& label, size_t count) const {
    std::vector<Program> launchers;
    for (platform::UniqueObject& process : launcherProcesses(SYNCHRONIZE | PROCESS_TERMINATE)) {
      launchers.emplace_back("launcher.exe", std::move(process));
    }
    const auto running = [&] {
      return std::any_of(launchers.begin(), launchers.end(),
                         [](const Program& launcher) { return !launcher.hasEnded(); });
    };
    const size_t wanted = linesBeginningWith(label) + count;
    for (size_t seen = 0; (seen = linesBeginningWith(label)) < wanted; Sleep(5)) {
      // A launcher that has gone without them wrote them never.
      if (!running() && linesBeginningWith(label) < wanted) {
        failCase("the launcher ended after " + std::to_string(seen) + " lines \"" + label +
                 "\" of " + std::to_string(wanted));
      }
      if (millisecondsLeftInCase() == 0) failCase("no " + label + " lines in time");
    }
    for (Program& launcher : launchers) launcher.endNow();
  }

  // The application's next `count` starts each start the launcher by itself for the pending
  // update and say exit; each launcher is let end before the next start.
  void expectStartsByItself(UcInstallation* installation, int count) const {
    for (int by_itself = 1; by_itself <= count; ++by_itself) {
      SCOPED_TRACE(by_itself);
      const UcAtStart start = ucAtStart(installation);
      EXPECT_TRUE(start.error.ok()) << ucErrorText(start.error);
      EXPECT_TRUE(start.must_exit);
      EXPECT_EQ(start.started, UcOperation::update);
      awaitLaunchersGone();
    }
  }

  // A new staging removes the committed staging whose run failed, and says so.
  void expectNewStagingReplacesTheFailedOne(UcInstallation* installation) const {
    UcStaging* staging = nullptr;
    UcReplaced replaced;
    ASSERT_TRUE(ucBegin(installation, &staging, &replaced).ok());
    EXPECT_TRUE(replaced.failed_update);
    ASSERT_TRUE(ucAbandon(staging).ok());
    EXPECT_FALSE(exists("files_to_update"));
    EXPECT_FALSE(exists(".need_reboot"));
  }

  // Waits until `relative` can be opened for writing: a holder that was told to let go is gone.
  void awaitWritable(const std::string& relative) const {
    while (millisecondsLeftInCase() > 0) {
      const platform::UniqueFile file(CreateFileW(at(relative).c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file) return;
      Sleep(20);
    }
    failCase(relative + " stays held");
  }

  // Waits until launcher.log holds `count` lines of the manager's start and the launcher has let
  // go of its lock.
  void awaitFinishedRuns(size_t count) const {
    while (millisecondsLeftInCase() > 0) {
      const std::vector<std::string> messages = completeMessages();
      if (static_cast<size_t>(std::count(messages.begin(), messages.end(), kFinished)) == count) {
        awaitFile(at(".launcher_lock"), "the launcher's end", nullptr, true);
        return;
      }
      Sleep(50);
    }
    failCase("launcher.log does not hold " + std::to_string(count) + " finished runs");
  }

  // Starts the launcher for the committed update, waits for the `runs`th finished run, and lets
  // the application's next start see it: the update is then the last one installed.
  void awaitInstalled(UcInstallation* installation, size_t runs) const {
    ASSERT_TRUE(ucStartLauncher(installation, UcOperation::update).error.ok());
    awaitFinishedRuns(runs);
    const UcAtStart start = ucAtStart(installation);
    EXPECT_TRUE(start.error.ok()) << ucErrorText(start.error);
  }
  void installUpdate(UcInstallation* installation, const std::vector<std::string>& entries,
                     size_t runs, bool keep_backup = true) {
    stageAndCommit(installation, entries, keep_backup);
    awaitInstalled(installation, runs);
  }

  void installApplication() {
    installLauncher();
    installStandInManager();
    write("a.dll", "old a.dll");
    write("lib/b.dll", "old lib/b.dll");
  }
};

// The whole cycle: staged and committed in order, the launcher run, and the next start told
// "finished" once.
TEST_F(UpdateClientCase, WholeCycleIsReportedFinishedOnce) {
  installApplication();
  const Installation installation = open();
  const UcAtStart before = ucAtStart(installation.get());
  EXPECT_TRUE(before.error.ok()) << ucErrorText(before.error);
  EXPECT_FALSE(before.must_exit);
  EXPECT_EQ(before.last_run.kind, UcRunKind::none);

  stageAndCommit(installation.get(), {"a.dll", "lib/b.dll", "lib/new.txt"});
  EXPECT_EQ(read("files_to_update/files"), "a.dll\nlib/b.dll\nlib/new.txt\n");
  EXPECT_EQ(read("files_to_update/lib/new.txt"), "new lib/new.txt");
  EXPECT_EQ(read("backup/files"), "a.dll\nlib/b.dll\n");
  EXPECT_EQ(read("backup/lib/b.dll"), "old lib/b.dll");
  EXPECT_EQ(read(".blocking_files"), kManagerProgram + "\n");
  EXPECT_EQ(read(".need_reboot"), "");
  for (const char* own : {".update_client.staging", ".update_client.backup", ".update_client.lock",
                          ".update_client.tmp..need_reboot"}) {
    EXPECT_FALSE(exists(own)) << own;
  }

  const UcStarted started = ucStartLauncher(installation.get(), UcOperation::update);
  ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
  EXPECT_EQ(started.launcher, utf8(at("launcher.exe")));
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("lib/new.txt"), "new lib/new.txt");
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".need_reboot"));

  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_TRUE(after.error.ok()) << ucErrorText(after.error);
  EXPECT_FALSE(after.must_exit);
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_EQ(after.last_run.line, kFinished);
  EXPECT_EQ(after.last_run.time.size(), 19u);
  EXPECT_TRUE(after.last_run.first_report);
  const UcAtStart later = ucAtStart(open().get());
  EXPECT_EQ(later.last_run.kind, UcRunKind::finished);
  EXPECT_FALSE(later.last_run.first_report);
}

// A failed run is given with its line, once, and never started again by itself; a retry that
// the user asks for finishes the update.
TEST_F(UpdateClientCase, FailedRunIsReportedWithItsLineAndRetriedOnlyWhenAsked) {
  installApplication();
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  const std::string blocked = blockedLine();
  failRunOnTheHeldManager(installation.get());

  // Without a launcher to start, a start that tried would fail: these starts do not try.
  stdfs::rename(at("launcher.exe"), at("launcher.kept"));
  for (const bool first : {true, false}) {
    const UcAtStart start = ucAtStart(installation.get());
    EXPECT_TRUE(start.error.ok()) << ucErrorText(start.error);
    EXPECT_FALSE(start.must_exit);
    EXPECT_EQ(start.started, UcOperation::none);
    EXPECT_EQ(start.last_run.kind, UcRunKind::failed);
    EXPECT_EQ(start.last_run.line, blocked);
    EXPECT_EQ(start.last_run.first_report, first);
    EXPECT_EQ(start.retry_possible, UcOperation::update);
  }
  EXPECT_EQ(logMessages().back(), blocked);
  EXPECT_EQ(read("a.dll"), "old a.dll");
  stdfs::rename(at("launcher.kept"), at("launcher.exe"));

  const UcStarted retried = ucRetry(installation.get());
  ASSERT_TRUE(retried.error.ok()) << ucErrorText(retried.error);
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_TRUE(after.last_run.first_report);
}

// A file whose content is not what was expected is refused, naming the entry and both values,
// and so are entries that the launcher would refuse; a staging with a refused file commits
// nothing.
TEST_F(UpdateClientCase, MismatchAndUnsafeEntriesAreRefusedAndNothingIsCommitted) {
  const std::string content = "new a.dll";
  installApplication();
  write("download/d.dll", content);
  write("launcher.exe.old", "");
  // The launcher's leftover reached through its short name, which Wine makes as Windows does.
  std::wstring short_name(MAX_PATH, L'\0');
  short_name.resize(GetShortPathNameW(at("launcher.exe.old").c_str(), short_name.data(), MAX_PATH));
  const std::string short_leftover = utf8(stdfs::path(short_name).filename());
  ASSERT_NE(short_leftover.find('~'), std::string::npos) << short_leftover;
  const std::vector<std::string> before = tree();
  const Installation installation = open();
  UcStaging* staging = nullptr;
  ASSERT_TRUE(ucBegin(installation.get(), &staging).ok());
  const std::string right = ucSha256(content.data(), content.size());
  const std::string wrong = ucSha256("other", 5);
  ASSERT_TRUE(ucAddFile(staging, "a.dll", content.data(), content.size(), right).ok());

  UcError error = ucAddFile(staging, "lib/b.dll", content.data(), content.size(), wrong);
  EXPECT_EQ(error.code, UcCode::sha256_mismatch);
  EXPECT_EQ(error.path, "lib/b.dll");
  EXPECT_EQ(error.expected, wrong);
  EXPECT_EQ(error.found, right);
  EXPECT_EQ(ucErrorText(error),
            "sha256 mismatch in lib/b.dll: expected " + wrong + ", found " + right);
  EXPECT_FALSE(exists(".update_client.staging/lib/b.dll"));

  struct Refusal {
    std::string entry;
    std::string sha256;
    UcCode code;
  };
  const std::vector<Refusal> refusals = {
      {"../outside.dll", right, UcCode::unsafe_entry},
      {"lib/../../outside.dll", right, UcCode::unsafe_entry},
      {"C:\\outside.dll", right, UcCode::unsafe_entry},
      {".update_client.lock", right, UcCode::unsafe_entry},
      {"nul.dll", right, UcCode::unsafe_entry},
      {"files_to_update/x.dll", right, UcCode::unsafe_entry},
      // Every name that the launcher or the library owns, however spelled.
      {"backup/notes.txt", right, UcCode::unsafe_entry},
      {".launcher_rollback", right, UcCode::unsafe_entry},
      {".launcher_x", right, UcCode::unsafe_entry},
      {"./.update_client.x", right, UcCode::unsafe_entry},
      {"launcher.exe.old", right, UcCode::unsafe_entry},
      {short_leftover, right, UcCode::unsafe_entry},
      {"lib/../" + short_leftover, right, UcCode::unsafe_entry},
      // A short name that names nothing yet, the launcher's log as a folder, an inner space.
      {"NEWDIR~1/x.dll", right, UcCode::unsafe_entry},
      {"launcher.log/x.dll", right, UcCode::unsafe_entry},
      {"lib /x.dll", right, UcCode::unsafe_entry},
      {"./A.DLL", right, UcCode::repeated_entry},
      {"c.dll", "not a sha256", UcCode::bad_sha256},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.entry);
    EXPECT_EQ(
        ucAddFile(staging, refusal.entry, content.data(), content.size(), refusal.sha256).code,
        refusal.code);
  }
  error = ucAddFileFrom(staging, "d.dll", utf8(at("download/d.dll")), 8, right);
  EXPECT_EQ(error.code, UcCode::size_mismatch);
  EXPECT_EQ(error.expected, "8");
  EXPECT_EQ(error.found, "9");
  EXPECT_FALSE(exists("outside.dll"));

  // The first refusal stands: the commit refuses too and commits nothing; the staging stays the
  // application's to abandon, which removes what it wrote.
  EXPECT_EQ(ucCommit(staging, {.blocking_files = {kManagerProgram}}).code, UcCode::sha256_mismatch);
  EXPECT_FALSE(exists("files_to_update"));
  ASSERT_TRUE(ucAbandon(staging).ok());
  EXPECT_EQ(tree(), before);
}

// In an installation whose paths pass the classic length limit, staging, commit and the next
// Begin's clearing work all the same.
TEST_F(UpdateClientCase, DeepInstallationIsStagedAndCommitted) {
  useInstallationFolder(std::string(120, 'i') + "/" + std::string(100, 'j'));
  installApplication();
  const std::string deep = std::string(60, 'd') + "/" + std::string(40, 'e') + "/x.dll";
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll", deep, "lib/../c.dll"});
  EXPECT_EQ(read("files_to_update/" + deep), "new " + deep);
  EXPECT_EQ(read("files_to_update/c.dll"), "new lib/../c.dll");
  EXPECT_EQ(read("backup/a.dll"), "old a.dll");
  EXPECT_EQ(read("files_to_update/files"), "a.dll\n" + deep + "\nlib/../c.dll\n");
  // Failed by its log, the staging is cleared by the next Begin.
  write("launcher.log", "2026/12/16 12:00:00 Moving Failed:  rename a b: Access denied.\n");
  UcStaging* staging = nullptr;
  ASSERT_TRUE(ucBegin(installation.get(), &staging).ok());
  ASSERT_TRUE(ucAbandon(staging).ok());
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".update_client.staging"));
}

// Begin refuses while a launcher runs, while an update is pending or left unfinished, and while
// another staging runs; a staging whose run failed is cleared by the next Begin.
TEST_F(UpdateClientCase, BeginRefusesABusyInstallationAndClearsAFailedStaging) {
  installApplication();
  const Installation installation = open();
  UcStaging* staging = nullptr;
  ASSERT_TRUE(ucBegin(installation.get(), &staging).ok());
  UcStaging* second = nullptr;
  EXPECT_EQ(ucBegin(open().get(), &second).code, UcCode::staging_busy);
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(ucAbandon(staging).ok());
  EXPECT_FALSE(exists(".update_client.staging"));

  stageUpdate("files_to_update", {"a.dll"});
  EXPECT_EQ(ucBegin(installation.get(), &staging).code, UcCode::update_pending);
  {
    write(".launcher_lock", "");
    const HeldFile lock(at(".launcher_lock"), "none");
    EXPECT_EQ(ucBegin(installation.get(), &staging).code, UcCode::launcher_running);
    const UcAtStart start = ucAtStart(installation.get());
    EXPECT_TRUE(start.must_exit);
    EXPECT_TRUE(start.launcher_running);
  }

  // The run record marked failed: unfinished, until a retry finishes it.
  write("launcher.log", "2026/12/16 12:00:00 Moving Failed:  rename a b: Access denied.\n");
  write(".launcher_record", "update\nfailed\tMoving Failed:  rename a b: Access denied.\n");
  EXPECT_EQ(ucBegin(installation.get(), &staging).code, UcCode::update_unfinished);

  // Without the record, the failed staging is cleared.
  stdfs::remove(at(".launcher_record"));
  ASSERT_TRUE(ucBegin(installation.get(), &staging).ok());
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".need_reboot"));
  EXPECT_FALSE(exists(".blocking_files"));
  ASSERT_TRUE(ucAbandon(staging).ok());
}

// A downgrade goes ahead only with a complete backup: a kept file missing or of another size
// refuses it before anything is written.
TEST_F(UpdateClientCase, DowngradeRefusesAnIncompleteBackup) {
  installApplication();
  const Installation installation = open();
  EXPECT_EQ(ucDowngrade(installation.get(), {kManagerProgram}).error.code, UcCode::no_backup);
  write("backup/files", "a.dll\nlib/b.dll\n");
  write("backup/.update_client.sizes", "9\ta.dll\n13\tlib/b.dll\n");
  write("backup/a.dll", "old a.dll");
  UcStarted started = ucDowngrade(installation.get(), {kManagerProgram});
  EXPECT_EQ(started.error.code, UcCode::no_backup);
  EXPECT_EQ(started.error.found, "lib/b.dll is missing");
  write("backup/lib/b.dll", "old lib/b.dl");
  started = ucDowngrade(installation.get(), {kManagerProgram});
  EXPECT_EQ(started.error.code, UcCode::no_backup);
  EXPECT_EQ(started.error.found, "lib/b.dll has 12 bytes, kept with 13");
  EXPECT_FALSE(exists(".need_reboot"));
  EXPECT_FALSE(exists(".blocking_files"));
}

// A downgrade puts back the backup that an update's commit kept, and the next start is told.
TEST_F(UpdateClientCase, DowngradePutsTheKeptBackupBack) {
  installApplication();
  write("a.dll", "new a.dll");
  write("lib/new.txt", "new lib/new.txt");
  write("backup/files", "a.dll\n");
  write("backup/.update_client.sizes", "9\ta.dll\n");
  write("backup/a.dll", "old a.dll");
  const Installation installation = open();
  const UcStarted started = ucDowngrade(installation.get(), {kManagerProgram});
  ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
  EXPECT_EQ(read(".blocking_files"), kManagerProgram + "\n");
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "old a.dll");
  EXPECT_EQ(read("lib/new.txt"), "new lib/new.txt");
  EXPECT_FALSE(exists("backup"));
  EXPECT_FALSE(exists(".need_reboot"));
  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_TRUE(after.last_run.first_report);
}

// What the application does after a downgrade was refused for a failed staging.
enum class AfterRefusal { retry, newStaging };

class FailedStagingCase : public UpdateClientCase,
                          public ::testing::WithParamInterface<AfterRefusal> {};

// A committed staging whose run failed before its first move (no run record) is not removed by a
// downgrade: it is refused, and the staging, its marker and the backup stay as they were, for a
// retry that installs the update, or a new staging that says that it replaced it.
TEST_P(FailedStagingCase, DowngradeIsRefusedAndRemovesNothing) {
  installApplication();
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  const std::string blocked = blockedLine();
  failRunOnTheHeldManager(installation.get());
  ASSERT_FALSE(exists(".launcher_record"));
  const std::map<std::string, std::string> before = treeWithContents();

  const UcStarted downgrade = ucDowngrade(installation.get(), {kManagerProgram});
  EXPECT_EQ(downgrade.error.code, UcCode::update_unfinished);
  EXPECT_EQ(treeWithContents(), before);
  EXPECT_EQ(read("files_to_update/a.dll"), "new a.dll");
  EXPECT_TRUE(exists(".need_reboot"));
  EXPECT_EQ(read("backup/a.dll"), "old a.dll");
  EXPECT_EQ(logMessages().back(), blocked);

  if (GetParam() == AfterRefusal::retry) {
    const UcStarted retried = ucRetry(installation.get());
    ASSERT_TRUE(retried.error.ok()) << ucErrorText(retried.error);
    managerRecord();
    awaitLastLine(std::string(kFinished));
    EXPECT_EQ(read("a.dll"), "new a.dll");
  } else {
    expectNewStagingReplacesTheFailedOne(installation.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Then, FailedStagingCase,
                         ::testing::Values(AfterRefusal::retry, AfterRefusal::newStaging),
                         [](const ::testing::TestParamInfo<AfterRefusal>& info) {
                           return info.param == AfterRefusal::retry ? "Retry" : "NewStaging";
                         });

// How launcher.log is kept from the launcher.
enum class UnwritableLog {
  held,      // another process holds it without write sharing
  readOnly,  // read-only: honoured by Wine for an ordinary user (as_ordinary_user.sh), not root
};

class UnwritableLogCase : public UpdateClientCase,
                          public ::testing::WithParamInterface<UnwritableLog> {};

// A launcher that cannot write its log ends at once, leaves no line and moves nothing; the log's
// last line is an earlier good one. The library starts it twice by itself; the application's
// third start opens and is told, and so is every later one, until the user's retry runs it again.
TEST_P(UnwritableLogCase, LauncherThatLeavesNoLineIsStartedTwiceThenReported) {
  installApplication();
  if (GetParam() == UnwritableLog::readOnly && !readOnlyIsHonoured(dir().wstring())) {
    GTEST_SKIP() << "the read-only attribute does not stop an open for writing here";
  }
  write("launcher.log", "2026/12/16 12:00:00 Brox Manager has been launched\n");
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  std::optional<HeldFile> held;
  if (GetParam() == UnwritableLog::held) {
    held.emplace(at("launcher.log"), "read");
  } else {
    setReadOnly("launcher.log");
  }
  expectStartsByItself(installation.get(), 2);
  for (int opened = 3; opened <= 4; ++opened) {
    SCOPED_TRACE(opened);
    const UcAtStart start = ucAtStart(installation.get());
    EXPECT_FALSE(start.must_exit);
    EXPECT_EQ(start.started, UcOperation::none);
    EXPECT_EQ(start.error.code, UcCode::launcher_cannot_run);
    EXPECT_EQ(start.error.found, "it left no line in launcher.log");
    EXPECT_EQ(start.retry_possible, UcOperation::update);
  }
  EXPECT_EQ(read("a.dll"), "old a.dll");
  if (held) {
    held.reset();
  } else {
    ASSERT_TRUE(SetFileAttributesW(at("launcher.log").c_str(), FILE_ATTRIBUTE_NORMAL))
        << describeError(GetLastError());
  }
  awaitWritable("launcher.log");

  const UcStarted retried = ucRetry(installation.get());
  ASSERT_TRUE(retried.error.ok()) << ucErrorText(retried.error);
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_TRUE(after.error.ok()) << ucErrorText(after.error);
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_EQ(after.last_run.operation, UcOperation::update);
}

INSTANTIATE_TEST_SUITE_P(Logs, UnwritableLogCase,
                         ::testing::Values(UnwritableLog::held, UnwritableLog::readOnly),
                         [](const ::testing::TestParamInfo<UnwritableLog>& info) {
                           return info.param == UnwritableLog::held ? "Held" : "ReadOnly";
                         });

// When the loop guard stops with a run record that is not marked failed, it marks it, the way the
// launcher appends to it, so that the update counts as failed from then on. That start gives one
// outcome: the launcher could not run, the last run failed with the mark's line, told once, and
// the rollback that the marked record allows.
TEST_F(UpdateClientCase, LoopGuardMarksAnUnfinishedRecordFailed) {
  installApplication();
  write("launcher.log", "2026/12/16 12:00:00 Moved:  a.dll\n");
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll", "lib/b.dll"});
  // An update's run that took the staging's identity into the record, as the launcher does.
  const std::string record =
      "update\nidentity\t" + read("files_to_update/.update_client.id") + "\n";
  write(".launcher_record", record);
  const HeldFile log(at("launcher.log"), "read");
  for (int by_itself = 1; by_itself <= 2; ++by_itself) {
    EXPECT_TRUE(ucAtStart(installation.get()).must_exit);
    awaitLaunchersGone();
  }
  expectStoppedOnce(installation.get(), "it left no line in launcher.log", UcOperation::update,
                    true);
  EXPECT_EQ(read(".launcher_record"),
            record + "failed\tLauncher did not run:  it left no line in launcher.log\n");
}

// A launcher that holds the installation's lock for longer than a run can take is reported, and
// the application opens; while it holds it for less, the application exits.
TEST_F(UpdateClientCase, LockHeldLongerThanARunIsReported) {
  installApplication();
  write(".launcher_lock", "");
  write(".launcher_record", "update");
  const Installation installation = open();
  const HeldFile lock(at(".launcher_lock"), "none");
  const UcAtStart first = ucAtStart(installation.get());
  EXPECT_TRUE(first.must_exit);
  EXPECT_TRUE(first.launcher_running);
  // First seen eleven minutes ago.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t seconds =
      ((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) / 10'000'000;
  write(".update_client.starts", "lock_held_since\t" + std::to_string(seconds - 11 * 60) + "\n");
  const UcAtStart later = ucAtStart(installation.get());
  EXPECT_FALSE(later.must_exit);
  EXPECT_TRUE(later.launcher_running);
  EXPECT_EQ(later.error.code, UcCode::launcher_stuck);
}

// A staging committed after a failed run is one that no run has tried: the next start starts it.
// A failed run of it is not started again, and a new staging says that it replaced it.
TEST_F(UpdateClientCase, StagingCommittedAfterAFailedRunIsStarted) {
  installApplication();
  write("launcher.log", "2026/12/16 12:00:00 " + blockedLine() + "\n");
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  expectStartFinishesTheUpdate(installation.get());
  EXPECT_EQ(read("a.dll"), "new a.dll");

  stageAndCommit(installation.get(), {"lib/b.dll"});
  failRunOnTheHeldManager(installation.get());
  const UcAtStart failed = ucAtStart(installation.get());
  EXPECT_FALSE(failed.must_exit);
  EXPECT_EQ(failed.retry_possible, UcOperation::update);
  expectNewStagingReplacesTheFailedOne(installation.get());
}

// launcher.exe that is not a whole program (empty, or cut short) is passed over for
// launcher.exe.old, which finishes the update; with neither, nothing is started and a staging is
// refused.
TEST_F(UpdateClientCase, BrokenLauncherIsPassedOverForTheOldOne) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "cut short");
    startOver();
    installApplication();
    const std::string whole = read("launcher.exe");
    write("launcher.exe.old", whole);
    write("launcher.exe", empty ? "" : whole.substr(0, whole.size() / 2));
    const Installation installation = open();
    stageAndCommit(installation.get(), {"a.dll"});
    const UcStarted started = ucStartLauncher(installation.get(), UcOperation::update);
    ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
    EXPECT_EQ(started.launcher, utf8(at("launcher.exe.old")));
    managerRecord();
    awaitLastLine(std::string(kFinished));
    EXPECT_EQ(read("a.dll"), "new a.dll");

    stdfs::remove(at("launcher.exe.old"));
    UcStaging* staging = nullptr;
    const UcError begun = ucBegin(installation.get(), &staging);
    EXPECT_EQ(begun.code, UcCode::launcher_missing);
    EXPECT_EQ(staging, nullptr);
    EXPECT_EQ(ucStartLauncher(installation.get(), UcOperation::update).error.code,
              UcCode::launcher_missing);
  }
}

// A scanner holds .blocking_files, the destination of one of the commit's renames, for a second
// while the commit runs: the rename is refused, waited out, and the commit succeeds.
TEST_F(UpdateClientCase, CommitWaitsOutAPassingHold) {
  installApplication();
  const Installation installation = open();
  UcStaging* staging = nullptr;
  ASSERT_TRUE(ucBegin(installation.get(), &staging).ok());
  write(".blocking_files", "");
  const std::string content = "new a.dll";
  ASSERT_TRUE(
      ucAddFile(staging, "a.dll", content.data(), content.size(), ucSha256(content.data(), 9))
          .ok());
  std::optional<HeldFile> scanner;
  scanner.emplace(at(".blocking_files"), "readwrite");
  std::thread letting_go([&] {
    Sleep(1000);
    scanner.reset();
  });
  UcCommitOptions options;
  options.blocking_files = {kManagerProgram};
  const UcError committed = ucCommit(staging, options);
  letting_go.join();
  if (!committed.ok()) (void)ucAbandon(staging);
  ASSERT_TRUE(committed.ok()) << ucErrorText(committed);
  EXPECT_EQ(read(".blocking_files"), kManagerProgram + "\n");
  EXPECT_TRUE(exists("files_to_update/a.dll"));
}

// A scanner holds every new file of the installation for a moment while an update is staged and
// committed over an earlier one: the library's renames and deletions wait its holds out, and the
// update installs.
TEST_F(UpdateClientCase, ScannerDuringStagingAndCommitIsWaitedOut) {
  useInstallationFolder("installation");
  installApplication();
  const Installation installation = open();
  std::vector<std::string> entries = {"a.dll", "lib/b.dll"};
  for (int i = 0; i < 10; ++i) entries.push_back("lib/n" + std::to_string(i) + ".dll");
  // An abandoned staging and an earlier backup: the next Begin and the commit remove and replace.
  write(".update_client.staging/a.dll", "abandoned");
  write("backup/a.dll", "older a.dll");
  write("backup/files", "a.dll\n");
  write("backup/.update_client.sizes", "11\ta.dll\n");

  // Each file picked up as soon as it is seen, and the tree looked at every 5 ms, so that the
  // staging's own files are held too before the commit renames them.
  const stdfs::path ready = dir().parent_path() / "scanner_ready";
  const stdfs::path count = dir().parent_path() / "scanner_count";
  Program scanner =
      startAndAwaitFile({.name = "scanner.exe",
                         .application = programFolder() / "scanner.exe",
                         .command_line = L"scanner.exe \"" + dir().wstring() + L"\" 0 1 \"" +
                                         ready.wstring() + L"\" \"" + count.wstring() + L"\" 5"},
                        ready, "the scanner's first look");
  stageAndCommit(installation.get(), entries);
  stdfs::remove(ready);
  EXPECT_EQ(scanner.finish(), 0u);
  if (HasFailure()) return;
  EXPECT_GT(std::stoul(readFile(count)), 0u);

  EXPECT_EQ(read("backup/a.dll"), "old a.dll");
  ASSERT_TRUE(ucStartLauncher(installation.get(), UcOperation::update).error.ok());
  managerRecord();
  awaitLastLine(std::string(kFinished));
  for (const std::string& entry : entries) EXPECT_EQ(read(entry), "new " + entry);
}

// A commit that fails after it has put the new backup in place (here at .need_reboot, which a
// folder holds) puts the earlier backup back and leaves the staging valid: the application
// abandons it, and a downgrade restores the version that the last completed update replaced.
TEST_F(UpdateClientCase, FailedCommitKeepsTheEarlierBackupAndTheStaging) {
  installApplication();
  write("backup/a.dll", "older a.dll");
  write("backup/files", "a.dll\n");
  write("backup/.update_client.sizes", "11\ta.dll\n");
  const Installation installation = open();
  UcStaging* staging = nullptr;
  ASSERT_TRUE(ucBegin(installation.get(), &staging).ok());
  const std::string content = "new a.dll";
  ASSERT_TRUE(
      ucAddFile(staging, "a.dll", content.data(), content.size(), ucSha256(content.data(), 9))
          .ok());
  write(".need_reboot/in_the_way", "");
  UcCommitOptions options;
  options.blocking_files = {kManagerProgram};
  const UcError committed = ucCommit(staging, options);
  EXPECT_EQ(committed.code, UcCode::system);
  EXPECT_EQ(committed.operation, "rename");
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_EQ(read("backup/a.dll"), "older a.dll");
  EXPECT_FALSE(exists(".update_client.old_backup"));
  EXPECT_FALSE(exists(".update_client.backup"));
  EXPECT_TRUE(exists(".update_client.staging/a.dll"));
  ASSERT_TRUE(ucAbandon(staging).ok());
  EXPECT_FALSE(exists(".update_client.staging"));

  stdfs::remove_all(at(".need_reboot"));
  ASSERT_TRUE(ucDowngrade(installation.get(), {kManagerProgram}).error.ok());
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "older a.dll");
}

// While the loop guard's count cannot be read, nothing is started by itself: the application
// opens and is told; a retry that the user asks for starts the launcher and writes the count anew.
TEST_F(UpdateClientCase, UnreadableCountStartsNothingByItself) {
  installApplication();
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  write(".update_client.starts", "not the library's\n");
  const UcAtStart start = ucAtStart(installation.get());
  EXPECT_FALSE(start.must_exit);
  EXPECT_EQ(start.started, UcOperation::none);
  EXPECT_EQ(start.error.code, UcCode::system);
  EXPECT_EQ(start.error.system_error, static_cast<std::uint32_t>(ERROR_INVALID_DATA));
  EXPECT_EQ(read("a.dll"), "old a.dll");

  const UcStarted retried = ucRetry(installation.get());
  ASSERT_TRUE(retried.error.ok()) << ucErrorText(retried.error);
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_NE(read(".update_client.starts"), "not the library's\n");
}

// How many lines of launcher.log hold `message`.
size_t logLinesOf(const std::vector<std::string>& log, const std::string& message) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), message));
}

// While the loop guard's count can be read but not written (another process holds it without
// delete sharing, so that it cannot be replaced), nothing is started by itself: a start that the
// count does not hold is never made. The application opens and is told; once the count can be
// written, the next start starts the launcher.
TEST_F(UpdateClientCase, CountThatCannotBeWrittenStartsNothingByItself) {
  installApplication();
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  const std::string count = read(".update_client.starts");
  {
    const HeldFile held(at(".update_client.starts"), "read");
    const UcAtStart start = ucAtStart(installation.get());
    EXPECT_FALSE(start.must_exit);
    EXPECT_EQ(start.started, UcOperation::none);
    EXPECT_EQ(start.error.code, UcCode::system);
    EXPECT_EQ(start.error.operation, "rename");
    EXPECT_NE(start.error.system_error, 0u);
  }
  EXPECT_FALSE(exists("launcher.log"));  // no launcher was started
  EXPECT_EQ(read("a.dll"), "old a.dll");
  awaitWritable(".update_client.starts");
  EXPECT_EQ(read(".update_client.starts"), count);

  expectStartFinishesTheUpdate(installation.get());
  EXPECT_EQ(read("a.dll"), "new a.dll");
}

// A start by itself whose launcher found the installation's lock held (here: the test takes it
// as another launcher would, before the started one gets to it) ends with the lock line alone and
// is not counted: two more starts by itself follow before the application opens and is told. The
// run record of an ended run keeps the update pending whatever the log's last line.
TEST_F(UpdateClientCase, StartThatFindsTheLockHeldIsNotCounted) {
  installApplication();
  const Installation installation = open();
  const std::string lock_line = "Cannot lock the installation:  open .launcher_lock: " +
                                systemMessage(ERROR_SHARING_VIOLATION);
  // A launcher that takes its lock before the test is let finish and the update staged again, at
  // most three times.
  bool lock_line_written = false;
  for (size_t round = 1; round <= 3 && !lock_line_written; ++round) {
    if (round > 1) std::printf("note: the launcher took its lock first; again\n");
    stageAndCommit(installation.get(), {"a.dll"});
    write(".launcher_record", "update");
    const UcAtStart start = ucAtStart(installation.get());
    ASSERT_EQ(start.started, UcOperation::update) << ucErrorText(start.error);
    const platform::UniqueFile lock(CreateFileW(at(".launcher_lock").c_str(),
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!lock) {
      managerRecord();
      awaitFinishedRuns(round);
      continue;
    }
    while (completeMessages().empty() || completeMessages().back() != lock_line) {
      if (millisecondsLeftInCase() == 0) failCase("no lock line in time");
      Sleep(20);
    }
    awaitLaunchersGone();
    lock_line_written = true;
  }
  ASSERT_TRUE(lock_line_written);

  const HeldFile log(at("launcher.log"), "read");
  expectStartsByItself(installation.get(), 2);
  const UcAtStart opened = ucAtStart(installation.get());
  EXPECT_FALSE(opened.must_exit);
  EXPECT_EQ(opened.error.code, UcCode::launcher_cannot_run);
  EXPECT_EQ(opened.error.found, "it left no line in launcher.log");
  EXPECT_EQ(read(".launcher_record"),
            "update\nfailed\tLauncher did not run:  it left no line in launcher.log\n");
}

// A launcher that can never take the installation's lock (a read-only lock file, which the
// library's probe opens but the launcher may not) writes its lock line at every start: one such
// start is not counted, the next ones are, and the application opens and is told, although the
// run record of an ended run keeps the update pending. Honoured by Wine for an ordinary user
// (as_ordinary_user.sh); as root it skips.
TEST_F(UpdateClientCase, LauncherThatNeverTakesTheLockDoesNotLoop) {
  installApplication();
  if (!readOnlyIsHonoured(dir().wstring())) {
    GTEST_SKIP() << "the read-only attribute does not stop an open for writing here";
  }
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll"});
  write(".launcher_record", "update");
  write(".launcher_lock", "");
  setReadOnly(".launcher_lock");
  const std::string lock_line =
      "Cannot lock the installation:  open .launcher_lock: " + systemMessage(ERROR_ACCESS_DENIED);
  for (size_t by_itself = 1; by_itself <= 3; ++by_itself) {
    SCOPED_TRACE(by_itself);
    const UcAtStart start = ucAtStart(installation.get());
    EXPECT_TRUE(start.error.ok()) << ucErrorText(start.error);
    ASSERT_TRUE(start.must_exit);
    while (logLinesOf(completeMessages(), lock_line) < by_itself) {
      if (millisecondsLeftInCase() == 0) failCase("no lock line in time");
      Sleep(20);
    }
    awaitLaunchersGone();
  }
  const UcAtStart opened = ucAtStart(installation.get());
  EXPECT_FALSE(opened.must_exit);
  EXPECT_EQ(opened.error.code, UcCode::launcher_cannot_run);
  EXPECT_EQ(opened.error.found, "its last line: " + lock_line);
  EXPECT_EQ(opened.retry_possible, UcOperation::update);
  EXPECT_EQ(read("a.dll"), "old a.dll");
  EXPECT_EQ(read(".launcher_record"),
            "update\nfailed\tLauncher did not run:  its last line: " + lock_line + "\n");
}

// A run ended by TerminateProcess is finished through the pending rule at the application's next
// start: ended during its wait (no run record yet, the staging pending), and ended between two
// moves (the run record names the operation). The library starts the launcher and says exit; the
// launcher finishes and starts the application, which is then told "finished" once.
class EndedRunCase : public UpdateClientCase {
 protected:
  // Stages `count` files holding "<version> <entry>" through the library.
  void stageVersion(UcInstallation* installation, const std::string& version, size_t count) {
    UcStaging* staging = nullptr;
    const UcError begun = ucBegin(installation, &staging);
    ASSERT_TRUE(begun.ok()) << ucErrorText(begun);
    for (size_t i = 0; i < count; ++i) {
      const std::string entry = "lib/f" + std::to_string(i) + ".dll";
      const std::string content = version + " " + entry;
      const UcError added = ucAddFile(staging, entry, content.data(), content.size(),
                                      ucSha256(content.data(), content.size()));
      ASSERT_TRUE(added.ok()) << ucErrorText(added);
    }
    const UcError committed =
        ucCommit(staging, {.blocking_files = {kManagerProgram}, .keep_backup = false});
    ASSERT_TRUE(committed.ok()) << ucErrorText(committed);
  }

  // The next start of the application finishes the update, and the start after it is told.
  void expectFinishedThroughPending(UcInstallation* installation, const std::string& version,
                                    size_t count) {
    const size_t launched = logLinesOf(logMessages(), std::string(kFinished));
    expectStartFinishesTheUpdate(installation);
    EXPECT_EQ(logLinesOf(logMessages(), std::string(kFinished)), launched + 1);
    for (size_t i = 0; i < count; ++i) {
      const std::string entry = "lib/f" + std::to_string(i) + ".dll";
      ASSERT_EQ(read(entry), version + " " + entry);
    }
    EXPECT_FALSE(exists("files_to_update"));
    EXPECT_FALSE(exists(".launcher_record"));
    const UcAtStart after = ucAtStart(installation);
    EXPECT_FALSE(after.must_exit);
    EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
    EXPECT_TRUE(after.last_run.first_report);
  }
};

TEST_F(EndedRunCase, RunEndedInItsWaitIsFinishedThroughPending) {
  installApplication();
  const Installation installation = open();
  stageVersion(installation.get(), "v2", 20);
  Program launcher = startLauncher(L"launcher.exe -update");
  while (completeMessages().empty()) {
    if (launcher.hasEnded() || millisecondsLeftInCase() == 0) failCase("no wait line in time");
    Sleep(1);
  }
  ASSERT_TRUE(launcher.endNow());
  EXPECT_EQ(logMessages().back(), "Waiting wor shutdown Brox Manager");
  expectFinishedThroughPending(installation.get(), "v2", 20);
}

TEST_F(EndedRunCase, RunEndedBetweenMovesIsFinishedThroughPending) {
  installApplication();
  const Installation installation = open();
  // A run too quick to be caught between its moves is staged again, at most three times.
  constexpr size_t kFiles = 1000;
  std::string version;
  for (const char* next : {"v2", "v3", "v4"}) {
    if (exists(".launcher_record")) break;
    if (!version.empty()) std::printf("note: the run was not caught between its moves; again\n");
    version = next;
    stageVersion(installation.get(), version, kFiles);
    const size_t moved_before = logLinesOf(completeMessages(), "Moved:  lib/f0.dll");
    Program launcher = startLauncher(L"launcher.exe -update");
    while (logLinesOf(completeMessages(), "Moved:  lib/f0.dll") == moved_before) {
      if (launcher.hasEnded() || millisecondsLeftInCase() == 0) break;
      Sleep(1);
    }
    launcher.endNow();
  }
  ASSERT_TRUE(exists(".launcher_record"));
  // The record names the operation, and the identity of the staging that the library committed.
  const std::string record = read(".launcher_record");
  EXPECT_TRUE(record.starts_with("update\nidentity\t")) << record;
  EXPECT_EQ(record.substr(record.find('\t') + 1), read("files_to_update/.update_client.id") + "\n");
  EXPECT_NE(logMessages().back(), kFinished);
  expectFinishedThroughPending(installation.get(), version, kFiles);
}

// An application inside a job starts the launcher: where the job allows breakaway the launcher
// leaves it and outlives the job's end, and finishes the update; where the job refuses, it is
// started inside it, the result says that it may not outlive the application, and the job's end
// ends it.
class JobCase : public UpdateClientCase, public ::testing::WithParamInterface<bool> {};

TEST_P(JobCase, LauncherOutlivesTheApplicationsJobWhereItMayBreakAway) {
  const bool breakaway_allowed = GetParam();
  installApplication();
  stageAndCommit(open().get(), {"a.dll"});
  const platform::UniqueObject job(CreateJobObjectW(nullptr, nullptr));
  ASSERT_TRUE(job) << describeError(GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = breakaway_allowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0;
  ASSERT_TRUE(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits));

  // Started suspended, so that it is in the job before it runs.
  std::wstring command_line = L"starting_program.exe \"" + dir().wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW((programFolder() / "starting_program.exe").c_str(),
                             command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, dir().c_str(), &startup, &process))
      << describeError(GetLastError());
  const platform::UniqueObject thread(process.hThread);
  Program application("starting_program.exe", platform::UniqueObject(process.hProcess));
  ASSERT_TRUE(AssignProcessToJobObject(job.get(), process.hProcess))
      << describeError(GetLastError());
  ResumeThread(thread.get());
  EXPECT_EQ(application.finish(), breakaway_allowed ? 0u : 3u);

  // The launcher is in its three-second wait: the job ends everything in it now.
  while (completeMessages().empty()) {
    if (millisecondsLeftInCase() == 0) failCase("the launcher wrote no line");
    Sleep(10);
  }
  ASSERT_TRUE(TerminateJobObject(job.get(), 9)) << describeError(GetLastError());
  if (breakaway_allowed) {
    managerRecord();
    awaitLastLine(std::string(kFinished));
    EXPECT_EQ(read("a.dll"), "new a.dll");
  } else {
    awaitFile(at(".launcher_lock"), "the launcher's end", nullptr, true);
    EXPECT_EQ(completeMessages(), std::vector<std::string>{"Waiting wor shutdown Brox Manager"});
    EXPECT_EQ(read("a.dll"), "old a.dll");
  }
}

INSTANTIATE_TEST_SUITE_P(Breakaway, JobCase, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Allowed" : "Refused";
                         });

// A staging program (staging_program.exe) ended at a chosen step while staging or committing,
// as a crash ends it, in an installation whose earlier update kept a backup or none.
class StagingProgramCase : public UpdateClientCase {
 protected:
  void endStagingProgramAt(const std::string& point, bool earlier_backup = true) {
    useInstallationFolder("installation");
    const stdfs::path signals = dir().parent_path() / "signals";
    stdfs::create_directories(signals);
    installApplication();
    if (earlier_backup) {
      write("backup/a.dll", "older a.dll");
      write("backup/files", "a.dll\n");
      write("backup/.update_client.sizes", "11\ta.dll\n");
    }

    Program staging =
        startProgram({.name = "staging_program.exe",
                      .application = programFolder() / "staging_program.exe",
                      .command_line = L"staging_program.exe \"" + dir().wstring() + L"\" \"" +
                                      signals.wstring() + L"\" " + pathOf(point).wstring()});
    // The program writes its process id into the signal once it has reached the step.
    const stdfs::path signal = signals / pathOf(point);
    awaitFile(signal, "the staging program at " + point, &staging);
    {
      const DWORD process_id = static_cast<DWORD>(std::stoul(readFile(signal)));
      const platform::UniqueObject process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
      ASSERT_TRUE(process) << describeError(GetLastError());
      ASSERT_TRUE(TerminateProcess(process.get(), 9)) << describeError(GetLastError());
    }
    EXPECT_EQ(staging.finish(), 9u);
  }
};

// The launcher then finds either no staging and touches nothing, or a complete one and installs
// it; the next Begin clears whatever was left.
class KilledStaging : public StagingProgramCase,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledStaging, LeavesNoStagingOrACompleteOne) {
  endStagingProgramAt(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_FALSE(exists(".update_client.lock")) << "the lock outlived its process";

  const bool committed = exists("files_to_update");
  const std::vector<std::string> before = tree();
  const RunResult run = runUpdate();
  if (committed) {
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.log.back(), kFinished);
    EXPECT_EQ(read("lib/deep/c.txt"), "new lib/deep/c.txt");
    EXPECT_EQ(read("backup/a.dll"), "old a.dll");
    managerRecord();
  } else {
    EXPECT_EQ(run.exit_code, 1u);
    std::vector<std::string> expected = before;
    expected.push_back("launcher.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(), expected);
    EXPECT_EQ(read("a.dll"), "old a.dll");
  }

  const Installation installation = open();
  UcStaging* again = nullptr;
  const UcError begun = ucBegin(installation.get(), &again);
  ASSERT_TRUE(begun.ok()) << ucErrorText(begun);
  ASSERT_TRUE(ucAbandon(again).ok());
  for (const std::string& left : tree()) {
    // The loop guard's count and the note of the last update, written at the commit, are the
    // library's to keep.
    if (left == ".update_client.starts" || left == ".update_client.last_update") continue;
    EXPECT_FALSE(left.starts_with(".update_client")) << left;
    EXPECT_FALSE(left.starts_with("files_to_update")) << left;
    EXPECT_NE(left, ".need_reboot");
    EXPECT_NE(left, ".blocking_files");
  }
  // The backup is a whole one: the older, or the one that the commit kept.
  const bool new_backup = read("backup/files") == "a.dll\nlib/b.dll\n";
  EXPECT_EQ(read("backup/a.dll"), new_backup ? "old a.dll" : "older a.dll");
}

INSTANTIATE_TEST_SUITE_P(Points, KilledStaging,
                         ::testing::Values("begun", "added_1", "added_3", "list", "backup_aside",
                                           "backup", "blocking_files", "need_reboot", "committed"));

class KilledStagingNames : public StagingProgramCase,
                           public ::testing::WithParamInterface<const char*> {};

// A staging ended at any step leaves in the installation only what was installed, what the
// update stages and what the registry of owned names holds, the names that no entry may take.
TEST_P(KilledStagingNames, LeaveOnlyInstalledStagedOrOwnedNames) {
  endStagingProgramAt(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_EQ(namesNeitherOwnedNor({"a.dll", "lib", "new.txt", "launcher.exe", kManagerProgram}),
            std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledStagingNames,
                         ::testing::Values("begun", "added_1", "added_3", "list", "backup_written",
                                           "backup_aside", "backup", "blocking_files",
                                           "need_reboot", "commit_point",
                                           "earlier_backup_to_delete", "committed"));

// The C interface gives the C++ results field by field (a mismatch's parts, the refusal kept to
// the commit, the defaults of a missing options struct, a file's SHA-256 or why there is none),
// and refuses a result struct that holds no field.
TEST_F(UpdateClientCase, CInterfaceGivesTheResultsOfTheCxxOne) {
  installApplication();
  uc_installation* installation = nullptr;
  ASSERT_EQ(uc_open(utf8(dir()).c_str(), &installation), nullptr);
  const std::unique_ptr<uc_installation, decltype(&uc_close)> closed(installation, &uc_close);
  using Error = std::unique_ptr<uc_error, decltype(&uc_error_free)>;
  const auto call = [](uc_error* error) { return Error(error, &uc_error_free); };
  uc_at_start_result start{};
  start.struct_size = sizeof start.struct_size;
  EXPECT_EQ(uc_error_code(call(uc_at_start(installation, &start)).get()), UC_INVALID_ARGUMENT);

  const std::string content = "new a.dll";
  char right[65];
  char wrong[65];
  ASSERT_EQ(uc_sha256(content.data(), content.size(), right), nullptr);
  ASSERT_EQ(uc_sha256("other", 5, wrong), nullptr);
  uc_staging* staging = nullptr;
  ASSERT_EQ(uc_begin(installation, &staging), nullptr);
  const Error mismatch =
      call(uc_add_file(staging, "lib/b.dll", content.data(), content.size(), wrong));
  EXPECT_EQ(uc_error_code(mismatch.get()), UC_SHA256_MISMATCH);
  EXPECT_STREQ(uc_error_path(mismatch.get()), "lib/b.dll");
  EXPECT_STREQ(uc_error_expected(mismatch.get()), wrong);
  EXPECT_STREQ(uc_error_found(mismatch.get()), right);
  EXPECT_EQ(uc_error_text(mismatch.get()),
            "sha256 mismatch in lib/b.dll: expected " + std::string(wrong) + ", found " + right);
  // The same sentence from the parts alone, for a caller that keeps errors in its own form.
  EXPECT_STREQ(
      uc_error_text(
          call(uc_error_make(UC_SHA256_MISMATCH, nullptr, "lib/b.dll", wrong, right, 0)).get()),
      uc_error_text(mismatch.get()));
  EXPECT_EQ(uc_error_make(UC_OK, "write", "a.dll", nullptr, nullptr, 5), nullptr);
  EXPECT_EQ(uc_error_code(call(uc_commit(staging, nullptr)).get()), UC_SHA256_MISMATCH);
  EXPECT_FALSE(exists("files_to_update"));
  // A failed commit leaves the staging to the caller.
  EXPECT_EQ(uc_abandon(staging), nullptr);

  ASSERT_EQ(uc_begin(installation, &staging), nullptr);
  ASSERT_EQ(uc_add_file(staging, "a.dll", content.data(), content.size(), right), nullptr);
  ASSERT_EQ(uc_commit(staging, nullptr), nullptr);
  EXPECT_EQ(read("backup/a.dll"), "old a.dll");
  EXPECT_EQ(read(".blocking_files"), "");
  char file_sha256[65];
  ASSERT_EQ(uc_sha256_of_file(utf8(at("files_to_update/a.dll")).c_str(), file_sha256), nullptr);
  EXPECT_STREQ(file_sha256, right);
  const Error missing = call(uc_sha256_of_file(utf8(at("missing.dll")).c_str(), file_sha256));
  EXPECT_EQ(uc_error_code(missing.get()), UC_SYSTEM);
  EXPECT_STREQ(uc_error_operation(missing.get()), "open");
  EXPECT_EQ(uc_error_system_error(missing.get()), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(file_sha256, "");
}

// A C application on the C interface of update_client.dll: the one linked through the import
// library, and the one that loads it with LoadLibrary as an older caller (its result structs end
// before their last field: retry_possible, keep_backup).
struct CApplication {
  std::string program;
  bool keeps_backup;  // the older caller's struct ends before keep_backup: its default, kept

  friend void PrintTo(const CApplication& application, std::ostream* out) {
    *out << application.program;
  }
};

class CApplicationCase : public UpdateClientCase,
                         public ::testing::WithParamInterface<CApplication> {
 protected:
  // One start of the application in the installation; gives what it reported.
  std::string startApplication() const {
    const stdfs::path report = dir().parent_path() / (dir().filename().wstring() + L".report");
    const std::string& program = GetParam().program;
    Program application =
        startProgram({.name = program,
                      .application = programFolder() / program,
                      .command_line = pathOf(program).wstring() + L" \"" + dir().wstring() +
                                      L"\" \"" + report.wstring() + L"\""});
    const DWORD status = application.finish();
    const std::string reported = readFile(report);
    EXPECT_EQ(status, 0u) << reported;
    return reported;
  }
};

// The application stages an update through the DLL and starts the launcher; at its next start it
// is told that the run finished, once.
TEST_P(CApplicationCase, StagesStartsTheLauncherAndIsToldTheOutcomeAtItsNextStart) {
  installApplication();
  stdfs::copy_file(programFolder() / "update_client.dll", at("update_client.dll"));
  EXPECT_EQ(startApplication(), "started " + utf8(at("launcher.exe").make_preferred()));
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("lib/c.txt"), "new lib/c.txt");
  EXPECT_EQ(read("lib/b.dll"), "old lib/b.dll");
  EXPECT_EQ(exists("backup/a.dll"), GetParam().keeps_backup);

  EXPECT_EQ(startApplication(), "finished first: " + std::string(kFinished));
  EXPECT_EQ(startApplication(), "finished again: " + std::string(kFinished));
}

INSTANTIATE_TEST_SUITE_P(Programs, CApplicationCase,
                         ::testing::Values(CApplication{"c_import_consumer.exe", false},
                                           CApplication{"c_loading_consumer.exe", true}),
                         [](const ::testing::TestParamInfo<CApplication>& info) {
                           return info.param.program.substr(0, info.param.program.find('.'));
                         });

// The handles that a misuse is made with: an open installation and a staging begun in it.
struct Handles {
  uc_installation* installation = nullptr;
  uc_staging* staging = nullptr;
};

// A call of the C interface with one bad argument, and what it gives: its code, and in
// uc_error_path the argument named (or the blocking file refused, the folder not found).
struct Misuse {
  std::string call;
  std::string bad;  // the bad argument, as a failure names the row
  int32_t code;
  std::string path;
  std::function<uc_error*(const Handles&)> make;
};

// Structs of the caller's that hold less than their first field after struct_size, and an
// optional one that holds it.
template <typename Struct>
Struct* shortStruct(size_t size) {
  static Struct result;
  std::memset(&result, 0, sizeof result);
  result.struct_size = size;
  return &result;
}

std::vector<Misuse> misuses(const std::string& folder, const std::string& missing,
                            const std::string& file, const std::wstring& source) {
  constexpr int32_t kInvalid = UC_INVALID_ARGUMENT;
  constexpr int32_t kRefused = UC_BLOCKING_FILE_REFUSED;
  static const char* const kNoFile[] = {nullptr};
  static const char* const kNotUtf8[] = {"a\xff.dll"};
  static const char* const kAbsent[] = {"absent.dll"};
  static const char* const kOutside[] = {"..\\..\\Windows\\explorer.exe"};
  static const char* const kOwned[] = {".update_client.lock"};
  static const char* const kLog[] = {"launcher.log"};
  static const char* const kLauncher[] = {"launcher.exe"};
  static const char* const kFolder[] = {"lib"};
  static const char* const kManager[] = {kManagerProgram.c_str()};
  const std::wstring unpaired = std::wstring(L"a") + wchar_t{0xD800} + L".dll";
  const char* kSha256 = "0000000000000000000000000000000000000000000000000000000000000000";
  const size_t kZero = 0;
  const size_t kSizeOnly = sizeof(size_t);
  const size_t kHalfField = sizeof(size_t) + 1;
  static uc_installation* opened = nullptr;
  static uc_staging* begun = nullptr;
  static uc_at_start_result start;
  static char sha256[65];
  // A list of blocking files and its count, for uc_commit.
  const auto options = [](const char* const* files, size_t count) {
    static uc_commit_options commit = UC_COMMIT_OPTIONS_INIT;
    commit.blocking_files = files;
    commit.blocking_file_count = count;
    return &commit;
  };
  using H = const Handles&;
  return {
      {"uc_open", "folder NULL", kInvalid, "folder", [](H) { return uc_open(nullptr, &opened); }},
      {"uc_open", "installation NULL", kInvalid, "installation",
       [=](H) { return uc_open(folder.c_str(), nullptr); }},
      {"uc_open", "folder \"\"", kInvalid, "folder", [](H) { return uc_open("", &opened); }},
      {"uc_open", "folder not UTF-8", kInvalid, "folder",
       [](H) { return uc_open("C:\\a\xff", &opened); }},
      {"uc_open", "folder missing", UC_NOT_A_FOLDER, missing,
       [=](H) { return uc_open(missing.c_str(), &opened); }},
      {"uc_open", "folder a file", UC_NOT_A_FOLDER, file,
       [=](H) { return uc_open(file.c_str(), &opened); }},
      {"uc_open_w", "folder NULL", kInvalid, "folder",
       [](H) { return uc_open_w(nullptr, &opened); }},
      {"uc_open_w", "installation NULL", kInvalid, "installation",
       [=](H) { return uc_open_w(source.c_str(), nullptr); }},
      {"uc_open_w", "folder L\"\"", kInvalid, "folder", [](H) { return uc_open_w(L"", &opened); }},
      {"uc_open_w", "folder unpaired surrogate", kInvalid, "folder",
       [=](H) { return uc_open_w(unpaired.c_str(), &opened); }},
      {"uc_open_w", "folder missing", UC_NOT_A_FOLDER, missing,
       [=](H) { return uc_open_w(pathOf(missing).c_str(), &opened); }},
      {"uc_open_own_folder", "installation NULL", kInvalid, "installation",
       [](H) { return uc_open_own_folder(nullptr); }},
      {"uc_at_start", "installation NULL", kInvalid, "installation",
       [](H) { return uc_at_start(nullptr, &start); }},
      {"uc_at_start", "result NULL", kInvalid, "result",
       [](H h) { return uc_at_start(h.installation, nullptr); }},
      {"uc_at_start", "result struct_size 0", kInvalid, "result",
       [=](H h) { return uc_at_start(h.installation, shortStruct<uc_at_start_result>(kZero)); }},
      {"uc_at_start", "result struct_size short of must_exit", kInvalid, "result",
       [=](H h) {
         return uc_at_start(h.installation, shortStruct<uc_at_start_result>(kHalfField));
       }},
      {"uc_retry", "installation NULL", kInvalid, "installation",
       [](H) { return uc_retry(nullptr, nullptr); }},
      {"uc_retry", "result struct_size 0", kInvalid, "result",
       [=](H h) { return uc_retry(h.installation, shortStruct<uc_started_result>(kZero)); }},
      {"uc_retry", "result struct_size short of launcher", kInvalid, "result",
       [=](H h) { return uc_retry(h.installation, shortStruct<uc_started_result>(kSizeOnly)); }},
      {"uc_rollback", "installation NULL", kInvalid, "installation",
       [](H) { return uc_rollback(nullptr, kManager, 1, nullptr); }},
      {"uc_rollback", "blocking_files NULL", kInvalid, "blocking_files",
       [](H h) { return uc_rollback(h.installation, nullptr, 1, nullptr); }},
      {"uc_rollback", "blocking file NULL", kInvalid, "blocking_files",
       [](H h) { return uc_rollback(h.installation, kNoFile, 1, nullptr); }},
      {"uc_rollback", "blocking file not UTF-8", kInvalid, "blocking_files",
       [](H h) { return uc_rollback(h.installation, kNotUtf8, 1, nullptr); }},
      {"uc_rollback", "blocking file missing", kRefused, "absent.dll",
       [](H h) { return uc_rollback(h.installation, kAbsent, 1, nullptr); }},
      {"uc_rollback", "blocking file outside", kRefused, kOutside[0],
       [](H h) { return uc_rollback(h.installation, kOutside, 1, nullptr); }},
      {"uc_rollback", "result struct_size 0", kInvalid, "result",
       [=](H h) {
         return uc_rollback(h.installation, kManager, 1, shortStruct<uc_started_result>(kZero));
       }},
      {"uc_downgrade", "installation NULL", kInvalid, "installation",
       [](H) { return uc_downgrade(nullptr, kManager, 1, nullptr); }},
      {"uc_downgrade", "blocking_files NULL", kInvalid, "blocking_files",
       [](H h) { return uc_downgrade(h.installation, nullptr, 1, nullptr); }},
      {"uc_downgrade", "blocking file not UTF-8", kInvalid, "blocking_files",
       [](H h) { return uc_downgrade(h.installation, kNotUtf8, 1, nullptr); }},
      {"uc_downgrade", "blocking file missing", kRefused, "absent.dll",
       [](H h) { return uc_downgrade(h.installation, kAbsent, 1, nullptr); }},
      {"uc_downgrade", "blocking file owned", kRefused, kLog[0],
       [](H h) { return uc_downgrade(h.installation, kLog, 1, nullptr); }},
      {"uc_downgrade", "result struct_size short of launcher", kInvalid, "result",
       [=](H h) {
         return uc_downgrade(h.installation, kManager, 1,
                             shortStruct<uc_started_result>(kHalfField));
       }},
      {"uc_begin", "installation NULL", kInvalid, "installation",
       [](H) { return uc_begin(nullptr, &begun); }},
      {"uc_begin", "staging NULL", kInvalid, "staging",
       [](H h) { return uc_begin(h.installation, nullptr); }},
      {"uc_begin_replacing", "replaced struct_size 0", kInvalid, "replaced",
       [=](H h) {
         return uc_begin_replacing(h.installation, &begun, shortStruct<uc_replaced>(kZero));
       }},
      {"uc_begin_replacing", "replaced struct_size short of failed_update", kInvalid, "replaced",
       [=](H h) {
         return uc_begin_replacing(h.installation, &begun, shortStruct<uc_replaced>(kHalfField));
       }},
      {"uc_add_file", "staging NULL", kInvalid, "staging",
       [=](H) { return uc_add_file(nullptr, "a.dll", "x", 1, kSha256); }},
      {"uc_add_file", "entry NULL", kInvalid, "entry",
       [=](H h) { return uc_add_file(h.staging, nullptr, "x", 1, kSha256); }},
      {"uc_add_file", "entry not UTF-8", kInvalid, "entry",
       [=](H h) { return uc_add_file(h.staging, "a\xff.txt", "x", 1, kSha256); }},
      {"uc_add_file", "data NULL", kInvalid, "data",
       [=](H h) { return uc_add_file(h.staging, "a.dll", nullptr, 1, kSha256); }},
      {"uc_add_file", "sha256 NULL", kInvalid, "sha256",
       [](H h) { return uc_add_file(h.staging, "a.dll", "x", 1, nullptr); }},
      {"uc_add_file", "sha256 not UTF-8", kInvalid, "sha256",
       [](H h) { return uc_add_file(h.staging, "a.dll", "x", 1, "\xff"); }},
      {"uc_add_file_from", "staging NULL", kInvalid, "staging",
       [=](H) { return uc_add_file_from(nullptr, "a.dll", file.c_str(), 1, kSha256); }},
      {"uc_add_file_from", "entry not UTF-8", kInvalid, "entry",
       [=](H h) { return uc_add_file_from(h.staging, "a\xff.txt", file.c_str(), 1, kSha256); }},
      {"uc_add_file_from", "source_file NULL", kInvalid, "source_file",
       [=](H h) { return uc_add_file_from(h.staging, "a.dll", nullptr, 1, kSha256); }},
      {"uc_add_file_from", "source_file not UTF-8", kInvalid, "source_file",
       [=](H h) { return uc_add_file_from(h.staging, "a.dll", "C:\\a\xff", 1, kSha256); }},
      {"uc_add_file_from", "sha256 NULL", kInvalid, "sha256",
       [=](H h) { return uc_add_file_from(h.staging, "a.dll", file.c_str(), 1, nullptr); }},
      {"uc_add_file_from_w", "staging NULL", kInvalid, "staging",
       [=](H) { return uc_add_file_from_w(nullptr, "a.dll", source.c_str(), 1, kSha256); }},
      {"uc_add_file_from_w", "entry not UTF-8", kInvalid, "entry",
       [=](H h) { return uc_add_file_from_w(h.staging, "a\xff.txt", source.c_str(), 1, kSha256); }},
      {"uc_add_file_from_w", "source_file NULL", kInvalid, "source_file",
       [=](H h) { return uc_add_file_from_w(h.staging, "a.dll", nullptr, 1, kSha256); }},
      {"uc_add_file_from_w", "source_file unpaired surrogate", kInvalid, "source_file",
       [=](H h) { return uc_add_file_from_w(h.staging, "a.dll", unpaired.c_str(), 1, kSha256); }},
      {"uc_commit", "staging NULL", kInvalid, "staging",
       [](H) { return uc_commit(nullptr, nullptr); }},
      {"uc_commit", "options struct_size 0", kInvalid, "options",
       [=](H h) { return uc_commit(h.staging, shortStruct<uc_commit_options>(kZero)); }},
      {"uc_commit", "options struct_size short of blocking_files", kInvalid, "options",
       [=](H h) { return uc_commit(h.staging, shortStruct<uc_commit_options>(kHalfField)); }},
      {"uc_commit", "blocking_files NULL", kInvalid, "blocking_files",
       [=](H h) { return uc_commit(h.staging, options(nullptr, 1)); }},
      {"uc_commit", "blocking file NULL", kInvalid, "blocking_files",
       [=](H h) { return uc_commit(h.staging, options(kNoFile, 1)); }},
      {"uc_commit", "blocking file not UTF-8", kInvalid, "blocking_files",
       [=](H h) { return uc_commit(h.staging, options(kNotUtf8, 1)); }},
      {"uc_commit", "blocking file missing", kRefused, "absent.dll",
       [=](H h) { return uc_commit(h.staging, options(kAbsent, 1)); }},
      {"uc_commit", "blocking file outside", kRefused, kOutside[0],
       [=](H h) { return uc_commit(h.staging, options(kOutside, 1)); }},
      {"uc_commit", "blocking file owned by the library", kRefused, kOwned[0],
       [=](H h) { return uc_commit(h.staging, options(kOwned, 1)); }},
      {"uc_commit", "blocking file owned by the launcher", kRefused, kLog[0],
       [=](H h) { return uc_commit(h.staging, options(kLog, 1)); }},
      {"uc_commit", "blocking file the launcher itself", kRefused, kLauncher[0],
       [=](H h) { return uc_commit(h.staging, options(kLauncher, 1)); }},
      {"uc_commit", "blocking file a folder", kRefused, kFolder[0],
       [=](H h) { return uc_commit(h.staging, options(kFolder, 1)); }},
      {"uc_commit_and_clear", "staging NULL", kInvalid, "staging",
       [](H) { return uc_commit_and_clear(nullptr, nullptr); }},
      {"uc_commit_and_clear", "*staging NULL", kInvalid, "staging",
       [](H) {
         uc_staging* none = nullptr;
         return uc_commit_and_clear(&none, nullptr);
       }},
      {"uc_abandon", "staging NULL", kInvalid, "staging", [](H) { return uc_abandon(nullptr); }},
      {"uc_start_launcher", "installation NULL", kInvalid, "installation",
       [](H) { return uc_start_launcher(nullptr, UC_OPERATION_UPDATE, nullptr); }},
      {"uc_start_launcher", "operation 7", kInvalid, "operation",
       [](H h) { return uc_start_launcher(h.installation, 7, nullptr); }},
      {"uc_start_launcher", "operation rollback", kInvalid, "operation",
       [](H h) { return uc_start_launcher(h.installation, UC_OPERATION_ROLLBACK, nullptr); }},
      {"uc_start_launcher", "result struct_size 0", kInvalid, "result",
       [=](H h) {
         return uc_start_launcher(h.installation, UC_OPERATION_UPDATE,
                                  shortStruct<uc_started_result>(kZero));
       }},
      {"uc_sha256", "data NULL", kInvalid, "data", [](H) { return uc_sha256(nullptr, 1, sha256); }},
      {"uc_sha256", "sha256 NULL", kInvalid, "sha256",
       [](H) { return uc_sha256("x", 1, nullptr); }},
      {"uc_sha256_of_file", "file NULL", kInvalid, "file",
       [](H) { return uc_sha256_of_file(nullptr, sha256); }},
      {"uc_sha256_of_file", "file not UTF-8", kInvalid, "file",
       [](H) { return uc_sha256_of_file("C:\\a\xff", sha256); }},
      {"uc_sha256_of_file", "sha256 NULL", kInvalid, "sha256",
       [=](H) { return uc_sha256_of_file(file.c_str(), nullptr); }},
      {"uc_sha256_of_file_w", "file NULL", kInvalid, "file",
       [](H) { return uc_sha256_of_file_w(nullptr, sha256); }},
      {"uc_sha256_of_file_w", "file unpaired surrogate", kInvalid, "file",
       [=](H) { return uc_sha256_of_file_w(unpaired.c_str(), sha256); }},
  };
}

// Every misuse of the C interface gives its code with the argument (or file) named and a text,
// changes nothing, and leaves the handles as they were: the staging, into which no file was
// written, then commits.
TEST_F(UpdateClientCase, EveryMisuseOfTheCInterfaceGivesItsCodeAndChangesNothing) {
  installApplication();
  makeFolder("lib");
  Handles handles;
  ASSERT_EQ(uc_open(utf8(dir()).c_str(), &handles.installation), nullptr);
  const std::unique_ptr<uc_installation, decltype(&uc_close)> closed(handles.installation,
                                                                     &uc_close);
  ASSERT_EQ(uc_begin(handles.installation, &handles.staging), nullptr);
  const std::vector<std::string> before = tree();
  for (const Misuse& misuse : misuses(utf8(dir()), utf8(at("missing").make_preferred()),
                                      utf8(at("a.dll").make_preferred()), at("a.dll").wstring())) {
    SCOPED_TRACE(misuse.call + ", " + misuse.bad);
    const std::unique_ptr<uc_error, decltype(&uc_error_free)> error(misuse.make(handles),
                                                                    &uc_error_free);
    EXPECT_EQ(uc_error_code(error.get()), misuse.code);
    EXPECT_EQ(uc_error_path(error.get()), misuse.path);
    EXPECT_STRNE(uc_error_text(error.get()), "");
    EXPECT_EQ(tree(), before);
  }
  // The calls that cannot fail take NULL, and a struct that holds no field, as nothing to do.
  EXPECT_EQ(uc_error_code(nullptr), UC_OK);
  for (const char* (*part)(const uc_error*) :
       {uc_error_text, uc_error_operation, uc_error_path, uc_error_expected, uc_error_found}) {
    EXPECT_STREQ(part(nullptr), "");
  }
  EXPECT_EQ(uc_error_system_error(nullptr), 0u);
  uc_error_free(nullptr);
  uc_close(nullptr);
  uc_at_start_clear(nullptr);
  uc_started_clear(nullptr);
  uc_at_start_clear(shortStruct<uc_at_start_result>(0));
  uc_started_clear(shortStruct<uc_started_result>(0));
  static const char* const blocking_files[] = {kManagerProgram.c_str(), "lib\\..\\a.dll"};
  uc_commit_options options = UC_COMMIT_OPTIONS_INIT;
  options.blocking_files = blocking_files;
  options.blocking_file_count = 2;
  char sha256[65];
  ASSERT_EQ(uc_sha256("new a.dll", 9, sha256), nullptr);
  ASSERT_EQ(uc_add_file(handles.staging, "a.dll", "new a.dll", 9, sha256), nullptr);
  ASSERT_EQ(uc_commit_and_clear(&handles.staging, &options), nullptr);
  EXPECT_EQ(handles.staging, nullptr);
  EXPECT_EQ(read("files_to_update/files"), "a.dll\n");
  EXPECT_EQ(read(".blocking_files"), kManagerProgram + "\nlib\\..\\a.dll\n");
}

// A call of the C++ interface with one bad argument: the C interface's refusal, given as the
// C++ error, where the call would otherwise crash or change the text.
struct CxxMisuse {
  std::string call;
  std::string bad;
  UcCode code;
  std::string path;  // the argument named, or the folder refused
  std::function<UcError(UcInstallation*, UcStaging*)> make;
};

// Every misuse of the C++ interface gives its code and the argument named, changes nothing, and
// throws nothing; the staging that the misuses were made with then commits.
TEST_F(UpdateClientCase, EveryMisuseOfTheCxxInterfaceGivesTheCInterfacesCode) {
  installApplication();
  UcInstallation* installation = nullptr;
  ASSERT_TRUE(ucOpen(utf8(dir()), &installation).ok());
  const Installation closed(installation, &ucClose);
  UcStaging* staging = nullptr;
  ASSERT_TRUE(ucBegin(installation, &staging).ok());
  const std::string missing = utf8(at("missing").make_preferred());
  const std::string sha256 = ucSha256("new a.dll", 9);
  using I = UcInstallation*;
  using S = UcStaging*;
  const std::vector<CxxMisuse> misuses = {
      {"ucOpen", "folder missing", UcCode::not_a_folder, missing,
       [&](I, S) {
         UcInstallation* opened = installation;
         const UcError error = ucOpen(missing, &opened);
         return opened == nullptr ? error : UcError{};
       }},
      {"ucOpen", "folder unpaired surrogate", UcCode::invalid_argument, "folder",
       [](I, S) {
         UcInstallation* opened = nullptr;
         return ucOpen(std::wstring(L"a") + wchar_t{0xD800}, &opened);
       }},
      {"ucAtStart", "installation null", UcCode::invalid_argument, "installation",
       [](I, S) { return ucAtStart(nullptr).error; }},
      {"ucRetry", "installation null", UcCode::invalid_argument, "installation",
       [](I, S) { return ucRetry(nullptr).error; }},
      {"ucBegin", "staging null", UcCode::invalid_argument, "staging",
       [](I i, S) { return ucBegin(i, nullptr); }},
      {"ucAddFile", "entry not UTF-8", UcCode::invalid_argument, "entry",
       [&](I, S s) { return ucAddFile(s, "a\xff.dll", "new a.dll", 9, sha256); }},
      {"ucAddFileFrom", "source_file not UTF-8", UcCode::invalid_argument, "source_file",
       [&](I, S s) { return ucAddFileFrom(s, "a.dll", "C:\\a\xff", 9, sha256); }},
      {"ucCommit", "staging null", UcCode::invalid_argument, "staging",
       [](I, S) { return ucCommit(nullptr, {}); }},
      {"ucCommitAndClear", "staging null", UcCode::invalid_argument, "staging",
       [](I, S) { return ucCommitAndClear(nullptr, {}); }},
      {"ucAbandon", "staging null", UcCode::invalid_argument, "staging",
       [](I, S) { return ucAbandon(nullptr); }},
      {"ucStartLauncher", "operation rollback", UcCode::invalid_argument, "operation",
       [](I i, S) { return ucStartLauncher(i, UcOperation::rollback).error; }},
      {"ucDowngrade", "blocking file not UTF-8", UcCode::invalid_argument, "blocking_files",
       [](I i, S) { return ucDowngrade(i, {"a\xff.dll"}).error; }},
      {"ucSha256OfFile", "file not UTF-8", UcCode::invalid_argument, "file",
       [](I, S) {
         std::string digest = "left";
         const UcError error = ucSha256OfFile("C:\\a\xff", &digest);
         return digest.empty() ? error : UcError{};
       }},
  };
  const std::vector<std::string> before = tree();
  for (const CxxMisuse& misuse : misuses) {
    SCOPED_TRACE(misuse.call + ", " + misuse.bad);
    const UcError error = misuse.make(installation, staging);
    EXPECT_EQ(error.code, misuse.code);
    EXPECT_EQ(error.path, misuse.path);
    EXPECT_EQ(tree(), before);
  }
  UcError named;
  named.code = UcCode::invalid_argument;
  named.path = "entry";
  named.found = "not UTF-8";
  EXPECT_EQ(ucErrorText(named), "invalid argument entry: not UTF-8");
  EXPECT_EQ(ucOpen(missing), nullptr);
  ASSERT_TRUE(ucAddFile(staging, "a.dll", "new a.dll", 9, sha256).ok());
  ASSERT_TRUE(ucCommitAndClear(&staging, {.blocking_files = {kManagerProgram}}).ok());
  EXPECT_EQ(staging, nullptr);
  EXPECT_EQ(read("files_to_update/files"), "a.dll\n");
}

// What one thread did with its installation: the first call that went wrong, and an error it
// made for another thread to free.
struct ThreadOutcome {
  std::string failure;
  uc_error* refusal = nullptr;
};

// One thread's update of the installation at `folder`: its start, a staging of `files` files,
// the commit, and each staged file read back and hashed; and a refusal, kept in the outcome.
void updateOnItsOwnThread(const std::string& folder, int files, ThreadOutcome* outcome) {
  const auto failed = [&](const std::string& call, uc_error* error) {
    if (error == nullptr) return false;
    outcome->failure = call + ": " + uc_error_text(error);
    uc_error_free(error);
    return true;
  };
  uc_installation* installation = nullptr;
  outcome->refusal = uc_open((folder + "\\missing").c_str(), &installation);
  if (failed("uc_open", uc_open(folder.c_str(), &installation))) return;
  const std::unique_ptr<uc_installation, decltype(&uc_close)> closed(installation, &uc_close);
  uc_at_start_result start = UC_AT_START_RESULT_INIT;
  const bool started = failed("uc_at_start", uc_at_start(installation, &start));
  uc_at_start_clear(&start);
  uc_staging* staging = nullptr;
  if (started || failed("uc_begin", uc_begin(installation, &staging))) return;
  std::vector<std::string> sha256s;
  for (int i = 0; i < files; ++i) {
    const std::string content = folder + " file " + std::to_string(i);
    char sha256[65];
    if (failed("uc_sha256", uc_sha256(content.data(), content.size(), sha256)) ||
        failed("uc_add_file", uc_add_file(staging, ("lib/f" + std::to_string(i) + ".dll").c_str(),
                                          content.data(), content.size(), sha256))) {
      uc_error_free(uc_abandon(staging));
      return;
    }
    sha256s.emplace_back(sha256);
  }
  static const char* const blocking_files[] = {kManagerProgram.c_str()};
  uc_commit_options options = UC_COMMIT_OPTIONS_INIT;
  options.blocking_files = blocking_files;
  options.blocking_file_count = 1;
  if (failed("uc_commit_and_clear", uc_commit_and_clear(&staging, &options))) {
    uc_error_free(uc_abandon(staging));
    return;
  }
  for (int i = 0; i < files; ++i) {
    const std::string staged = folder + "\\files_to_update\\lib\\f" + std::to_string(i) + ".dll";
    char sha256[65];
    if (failed("uc_sha256_of_file", uc_sha256_of_file(staged.c_str(), sha256))) return;
    if (sha256s[i] != sha256) {
      outcome->failure = staged + " reads back as " + sha256 + ", staged as " + sha256s[i];
      return;
    }
  }
}

// The rule for threads: two installations, each on a thread of its own, start, stage, commit and
// read back at once while a third thread hashes; an error is freed on another thread than the one
// that made it.
TEST_F(UpdateClientCase, TwoInstallationsAreUpdatedOnTwoThreadsAtOnce) {
  constexpr int kFiles = 24;
  const std::vector<std::string> folders = {"one", "two"};
  for (const std::string& folder : folders) {
    useLauncherAt(folder + "/launcher.exe");
    write(folder + "/" + kManagerProgram, "manager");
  }
  const std::string data(1 << 20, 'x');
  char expected[65];
  ASSERT_EQ(uc_sha256(data.data(), data.size(), expected), nullptr);
  write("hashed.bin", data);
  const std::string hashed = utf8(at("hashed.bin").make_preferred());

  std::atomic<bool> go{false};
  std::atomic<int> updating{static_cast<int>(folders.size())};
  std::vector<ThreadOutcome> outcomes(folders.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < folders.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      updateOnItsOwnThread(utf8(at(folders[i]).make_preferred()), kFiles, &outcomes[i]);
      --updating;
    });
  }
  // Hashes until both updates are done, and at least a few times: what it finds never depends on
  // how the threads meet.
  std::string hash_failure;
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int round = 0; round < 4 || updating > 0; ++round) {
      char in_memory[65];
      char of_file[65];
      uc_error* error = uc_sha256(data.data(), data.size(), in_memory);
      if (error == nullptr) error = uc_sha256_of_file(hashed.c_str(), of_file);
      if (error != nullptr || std::strcmp(in_memory, expected) != 0 ||
          std::strcmp(of_file, expected) != 0) {
        hash_failure = "round " + std::to_string(round) + ": " + uc_error_text(error) + " " +
                       in_memory + " " + of_file;
        uc_error_free(error);
        return;
      }
    }
  });
  go = true;
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(hash_failure, "");
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    EXPECT_EQ(outcomes[i].failure, "");
    EXPECT_EQ(uc_error_code(outcomes[i].refusal), UC_NOT_A_FOLDER);
    uc_error_free(outcomes[i].refusal);
    std::string list;
    for (int file = 0; file < kFiles; ++file) list += "lib/f" + std::to_string(file) + ".dll\n";
    EXPECT_EQ(read(folders[i] + "/files_to_update/files"), list);
    EXPECT_EQ(read(folders[i] + "/.blocking_files"), kManagerProgram + "\n");
    EXPECT_TRUE(exists(folders[i] + "/.need_reboot"));
  }
}

// Two handles of one folder in one process are kept apart as two processes are: the second
// staging is refused while the first lives, and begins once it has ended.
TEST_F(UpdateClientCase, TwoHandlesOfOneFolderStageOneAtATime) {
  installApplication();
  uc_installation* first = nullptr;
  uc_installation* second = nullptr;
  ASSERT_EQ(uc_open(utf8(dir()).c_str(), &first), nullptr);
  const std::unique_ptr<uc_installation, decltype(&uc_close)> first_closed(first, &uc_close);
  ASSERT_EQ(uc_open(utf8(dir()).c_str(), &second), nullptr);
  const std::unique_ptr<uc_installation, decltype(&uc_close)> second_closed(second, &uc_close);
  using Error = std::unique_ptr<uc_error, decltype(&uc_error_free)>;
  uc_staging* staging = nullptr;
  ASSERT_EQ(uc_begin(first, &staging), nullptr);
  uc_staging* refused = nullptr;
  const Error busy(uc_begin(second, &refused), &uc_error_free);
  EXPECT_EQ(uc_error_code(busy.get()), UC_STAGING_BUSY);
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(uc_abandon(staging), nullptr);
  ASSERT_EQ(uc_begin(second, &staging), nullptr);
  EXPECT_EQ(uc_abandon(staging), nullptr);
}

// A staging holds its installation: closed first, the installation stays until the staging is
// abandoned or committed.
// Each call from the application's start to a commit, run out of memory at each of its
// allocations in turn, in an installation of its own: the call gives the out-of-memory error, never
// an exception through the C interface, and leaves the installation whole.
TEST_F(UpdateClientCase, CallsThatRunOutOfMemoryGiveTheOutOfMemoryError) {
  const std::string content = "new a.dll";
  char sha256[65];
  ASSERT_EQ(uc_sha256(content.data(), content.size(), sha256), nullptr);
  const char* const blocking[] = {kManagerProgram.c_str()};
  uc_commit_options options = UC_COMMIT_OPTIONS_INIT;
  options.blocking_files = blocking;
  options.blocking_file_count = 1;
  for (long allocations = 0;; ++allocations) {
    ASSERT_LT(allocations, 20000) << "the calls never ran without a refused allocation";
    const std::string name = "run" + std::to_string(allocations);
    useLauncherAt(name + "/launcher.exe");
    write(name + "/" + kManagerProgram, "manager");
    write(name + "/a.dll", "old a.dll");
    const std::string folder = utf8(at(name).make_preferred());
    uc_installation* installation = nullptr;
    uc_staging* staging = nullptr;
    uc_at_start_result start = UC_AT_START_RESULT_INIT;

    failing_allocations::failAfter(allocations);
    uc_error* error = uc_open(folder.c_str(), &installation);
    if (error == nullptr) error = uc_at_start(installation, &start);
    if (error == nullptr) error = uc_begin(installation, &staging);
    if (error == nullptr) {
      error = uc_add_file(staging, "a.dll", content.data(), content.size(), sha256);
    }
    if (error == nullptr) error = uc_commit_and_clear(&staging, &options);
    const bool ran_out = failing_allocations::anyRefused();
    failing_allocations::failAfter(-1);

    if (error != nullptr) {
      EXPECT_EQ(uc_error_code(error), UC_SYSTEM)
          << "allocation " << allocations << ": " << uc_error_text(error);
      EXPECT_STREQ(uc_error_operation(error), "allocate") << "allocation " << allocations;
    }
    uc_error_free(error);
    uc_at_start_clear(&start);
    if (staging != nullptr) uc_error_free(uc_abandon(staging));
    uc_close(installation);
    // The installation is whole: a new staging begins, or the committed update waits.
    uc_installation* again = nullptr;
    uc_error* opened = uc_open(folder.c_str(), &again);
    EXPECT_EQ(opened, nullptr) << uc_error_text(opened);
    uc_error_free(opened);
    uc_staging* next = nullptr;
    uc_error* begun = again != nullptr ? uc_begin(again, &next) : nullptr;
    EXPECT_TRUE(begun == nullptr || uc_error_code(begun) == UC_UPDATE_PENDING)
        << "allocation " << allocations << ": " << uc_error_text(begun);
    uc_error_free(begun);
    if (next != nullptr) uc_error_free(uc_abandon(next));
    uc_close(again);
    if (!ran_out) {
      EXPECT_EQ(error, nullptr);
      break;
    }
    if (HasFailure()) break;
  }
}

TEST_F(UpdateClientCase, StagingOutlivesTheInstallationsClose) {
  installApplication();
  char sha256[65];
  ASSERT_EQ(uc_sha256("new a.dll", 9, sha256), nullptr);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    uc_installation* installation = nullptr;
    uc_staging* staging = nullptr;
    ASSERT_EQ(uc_open(utf8(dir()).c_str(), &installation), nullptr);
    ASSERT_EQ(uc_begin(installation, &staging), nullptr);
    uc_close(installation);
    ASSERT_EQ(uc_add_file(staging, "a.dll", "new a.dll", 9, sha256), nullptr);
    if (commit) {
      ASSERT_EQ(uc_commit_and_clear(&staging, nullptr), nullptr);
      EXPECT_EQ(read("files_to_update/a.dll"), "new a.dll");
    } else {
      ASSERT_EQ(uc_abandon(staging), nullptr);
      EXPECT_FALSE(exists(".update_client.staging"));
    }
  }
}

// An application in a folder named in more than one script opens its own installation and hands
// its update over through the UTF-16 calls; the launcher installs it.
TEST_F(UpdateClientCase, ApplicationOpensItsOwnFolderAndNamesFilesInUtf16) {
  useInstallationFolder(
      "Pr\xC3\xBC"
      "fung \xE6\x9B\xB4\xE6\x96\xB0");
  installApplication();
  for (const char* program : {"c_own_folder_consumer.exe", "update_client.dll"}) {
    stdfs::copy_file(programFolder() / program, at(program));
  }
  const stdfs::path source = dir().parent_path() / pathOf("Quelle \xE6\x9B\xB4\xE6\x96\xB0.dll");
  {
    const platform::UniqueFile file(CreateFileW(source.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(file && WriteFile(file.get(), "new a.dll", 9, &written, nullptr));
  }
  const stdfs::path report = dir().parent_path() / L"own_folder.report";
  Program application =
      startProgram({.name = "c_own_folder_consumer.exe",
                    .application = at("c_own_folder_consumer.exe"),
                    .command_line = L"c_own_folder_consumer.exe \"" + source.wstring() + L"\" \"" +
                                    report.wstring() + L"\""});
  const DWORD status = application.finish();
  EXPECT_EQ(status, 0u) << readFile(report);
  EXPECT_EQ(readFile(report), "started " + utf8(at("launcher.exe").make_preferred()));
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
}

// The record decides before the log. A record not marked failed is an ended run, finished at the
// application's start whatever the log's last line says: a second launcher's lock line, or an
// earlier run's failure line where a power cut lost the lines of the run that took it up again.
struct PendingLog {
  const char* name;
  std::string record;
  std::string log_tail;
};

class RecordDecidesCase : public UpdateClientCase,
                          public ::testing::WithParamInterface<PendingLog> {};

TEST_P(RecordDecidesCase, RecordNotMarkedFailedIsFinished) {
  const PendingLog& pending = GetParam();
  installApplication();
  stageUpdate("files_to_update", {"a.dll"});
  write(".launcher_record", pending.record);
  write("launcher.log", "2026/12/16 12:00:00 Waiting wor shutdown Brox Manager\n" +
                            std::string("2026/12/16 12:00:03 ") + pending.log_tail + "\n");
  const Installation installation = open();

  expectStartFinishesTheUpdate(installation.get());
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_FALSE(exists(".launcher_record"));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, RecordDecidesCase,
    ::testing::Values(
        PendingLog{"SecondLaunchersLockLineLast", "update",
                   "Cannot lock the installation:  open .launcher_lock: Sharing violation."},
        PendingLog{"RetryWhoseLinesWereLost",
                   "update\nfailed\tMoving Failed:  rename a b: Access denied.\nretry\n",
                   "Moving Failed:  rename a b: Access denied."},
        PendingLog{"LogCutShortAmidTheMoves", "update\n", "Moved:  lib/b.dll"}),
    [](const ::testing::TestParamInfo<PendingLog>& info) { return info.param.name; });

// A record marked failed is a failed run, and its line is the message even where the log lost
// it: nothing is started by itself, and a retry is offered.
TEST_F(UpdateClientCase, FailedRecordsLineIsShownWhereTheLogLostIt) {
  installApplication();
  stageUpdate("files_to_update", {"a.dll"});
  const std::string blocked = blockedLine();
  write(".launcher_record", "update\nfailed\t" + blocked + "\n");
  write("launcher.log", "2026/12/16 12:00:00 Waiting wor shutdown Brox Manager\n");
  const Installation installation = open();

  const UcAtStart start = ucAtStart(installation.get());

  EXPECT_TRUE(start.error.ok()) << ucErrorText(start.error);
  EXPECT_FALSE(start.must_exit);
  EXPECT_EQ(start.started, UcOperation::none);
  EXPECT_EQ(start.last_run.kind, UcRunKind::failed);
  EXPECT_EQ(start.last_run.line, blocked);
  EXPECT_TRUE(start.last_run.first_report);
  EXPECT_EQ(start.retry_possible, UcOperation::update);
  EXPECT_FALSE(start.rollback_possible);  // a staging without the library's identity
  EXPECT_EQ(logMessages().size(), 1u);    // no launcher was started
}

// A record with neither its source folder nor the marker beside it is done: only its removal was
// left. The application's start deletes it and starts no launcher.
TEST_F(UpdateClientCase, DoneRecordIsDeletedWithoutAStart) {
  installApplication();
  write(".launcher_record", "update\nfailed\tCannot delete the run record:  remove x\n");
  write("launcher.log", "2026/12/16 12:00:00 Reebot marker has been deleted\n");
  const Installation installation = open();

  const UcAtStart start = ucAtStart(installation.get());

  EXPECT_TRUE(start.error.ok()) << ucErrorText(start.error);
  EXPECT_FALSE(start.must_exit);
  EXPECT_EQ(start.started, UcOperation::none);
  EXPECT_FALSE(exists(".launcher_record"));
  EXPECT_EQ(start.retry_possible, UcOperation::none);
  EXPECT_EQ(logMessages().size(), 1u);
}

// How the way back is taken after an update failed on a file held for good.
enum class WayBack { ucRollback, resumedAtStart, noBackupKept };

class RollbackCase : public UpdateClientCase, public ::testing::WithParamInterface<WayBack> {};

// An update fails on an installed file that another program holds for good. The next start is
// told, with the run's line, that a rollback is possible, unless the commit kept no backup; the
// rollback (asked for, or resumed by a start after it was begun) gives back the installation as
// it was before the update, file for file, while the file is still held.
TEST_P(RollbackCase, FailedUpdateIsRolledBack) {
  const WayBack way = GetParam();
  installApplication();
  write("lib/c.dll", "old lib/c.dll");
  write(".blocking_files", kManagerProgram + "\n");
  const std::vector<std::string> left_out = {"launcher.log", "launcher.exe.old", ".update_client",
                                             "manager_started.txt"};
  const std::map<std::string, std::string> before = treeWithContents(left_out);
  const Installation installation = open();
  stageAndCommit(installation.get(), {"a.dll", "lib/new/n.txt", "lib/c.dll", "lib/b.dll"},
                 way != WayBack::noBackupKept);
  const std::string failure = "Moving Failed:  rename files_to_update\\lib/c.dll lib/c.dll: " +
                              systemMessage(ERROR_ACCESS_DENIED);
  const HeldFile held(at("lib/c.dll"), "readwrite");
  ASSERT_TRUE(ucStartLauncher(installation.get(), UcOperation::update).error.ok());
  awaitLastLine(failure);
  EXPECT_EQ(read("a.dll"), "new a.dll");

  const UcAtStart start = ucAtStart(installation.get());
  ASSERT_TRUE(start.error.ok()) << ucErrorText(start.error);
  EXPECT_FALSE(start.must_exit);
  EXPECT_EQ(start.last_run.kind, UcRunKind::failed);
  EXPECT_EQ(start.last_run.line, failure);
  EXPECT_EQ(start.retry_possible, UcOperation::update);
  EXPECT_EQ(start.rollback_possible, way != WayBack::noBackupKept);
  if (way == WayBack::noBackupKept) {
    EXPECT_EQ(ucRollback(installation.get(), {kManagerProgram}).error.code, UcCode::no_rollback);
    EXPECT_EQ(logMessages().back(), failure);
    return;
  }
  if (way == WayBack::ucRollback) {
    const UcStarted started = ucRollback(installation.get(), {kManagerProgram});
    ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
  } else {
    // A rollback begun and ended before it changed anything: the next start resumes it.
    write(".launcher_record", read(".launcher_record") + "rollback\n");
    ASSERT_NO_FATAL_FAILURE(expectStartResumesTheRollback(installation.get()));
  }
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(treeWithContents(left_out), before);

  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_EQ(after.last_run.operation, UcOperation::rollback);
  EXPECT_FALSE(after.rollback_possible);
}

INSTANTIATE_TEST_SUITE_P(Ways, RollbackCase,
                         ::testing::Values(WayBack::ucRollback, WayBack::resumedAtStart,
                                           WayBack::noBackupKept),
                         [](const ::testing::TestParamInfo<WayBack>& info) {
                           switch (info.param) {
                             case WayBack::ucRollback:
                               return "AskedFor";
                             case WayBack::resumedAtStart:
                               return "ResumedAtStart";
                             case WayBack::noBackupKept:
                               return "NoBackupKept";
                           }
                           return "";
                         });

// An update of `entries` that fails on lib/c.dll, its last entry, which another program holds for
// good: every other entry has been moved when the application's next start is told.
class FailedUpdateCase : public UpdateClientCase {
 protected:
  void failUpdateAtItsLastEntry(UcInstallation* installation, std::vector<std::string> entries) {
    write("lib/c.dll", "old lib/c.dll");
    write(".blocking_files", kManagerProgram + "\n");
    before_ = treeWithContents(kMayDiffer);
    entries.push_back("lib/c.dll");
    stageAndCommit(installation, entries);
    const HeldFile held(at("lib/c.dll"), "readwrite");
    ASSERT_TRUE(ucStartLauncher(installation, UcOperation::update).error.ok());
    awaitLastLine("Moving Failed:  rename files_to_update\\lib/c.dll lib/c.dll: " +
                  systemMessage(ERROR_ACCESS_DENIED));
    const UcAtStart failed = ucAtStart(installation);
    ASSERT_EQ(failed.last_run.kind, UcRunKind::failed);
    ASSERT_TRUE(failed.rollback_possible);
  }

  // What a rollback may leave different from the installation before the update.
  const std::vector<std::string> kMayDiffer = {"launcher.log", "launcher.exe.old", ".update_client",
                                               "manager_started.txt"};
  const std::string kRollingBack = "Rolling back the failed update";
  std::map<std::string, std::string> before_;  // the installation before the update
};

// A rollback of a thousand files is cut three times, each time after it has put back some more
// files, and the application is started after each cut, as its user would: each start finds the
// rollback moving on and starts it again, and the last one finishes it. The application is never
// told that the launcher could not run, and the start after the rollback is told that the
// rollback ran, through both interfaces.
TEST_F(FailedUpdateCase, RollbackCutAgainAndAgainWhileItRestoresIsFinished) {
  constexpr size_t kFiles = 1000;
  constexpr size_t kRestoredBetweenCuts = 200;
  installApplication();
  std::vector<std::string> entries;
  for (size_t i = 0; i < kFiles; ++i) {
    entries.push_back("data/f" + std::to_string(i) + ".dat");
    write(entries.back(), "old " + entries.back());
  }
  const Installation installation = open();
  failUpdateAtItsLastEntry(installation.get(), entries);
  if (HasFatalFailure()) return;
  {
    // Its last restore held, no run can finish the rollback before its third cut.
    std::optional<HeldFile> last_restore;
    last_restore.emplace(at(entries.back()), "readwrite");
    const UcStarted rollback = ucRollback(installation.get(), {kManagerProgram});
    ASSERT_TRUE(rollback.error.ok()) << ucErrorText(rollback.error);
    for (int cut = 1; cut <= 3; ++cut) {
      SCOPED_TRACE(cut);
      endLauncherAfter("Restored:  ", kRestoredBetweenCuts);
      if (cut == 3) last_restore.reset();
      ASSERT_NO_FATAL_FAILURE(expectStartResumesTheRollback(installation.get()));
    }
  }
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(treeWithContents(kMayDiffer), before_);

  uc_installation* c_installation = nullptr;
  ASSERT_EQ(uc_open(utf8(dir()).c_str(), &c_installation), nullptr);
  const std::unique_ptr<uc_installation, decltype(&uc_close)> closed(c_installation, &uc_close);
  uc_at_start_result c_start{};
  c_start.struct_size = sizeof c_start;
  ASSERT_EQ(uc_at_start(c_installation, &c_start), nullptr);
  EXPECT_EQ(c_start.last_run_kind, UC_RUN_FINISHED);
  EXPECT_EQ(c_start.last_run_operation, UC_OPERATION_ROLLBACK);
  uc_at_start_clear(&c_start);
  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_TRUE(after.error.ok()) << ucErrorText(after.error);
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_EQ(after.last_run.operation, UcOperation::rollback);
}

// A rollback held for good at its first restore puts nothing back, however often it is started:
// cut in its wait each time, it is started by itself twice, and the third start of the
// application opens with one outcome: the launcher could not run, the last run (the rollback)
// failed with the line that marks its record, told once; a failed rollback can only be tried
// again, which finishes it once the file is let go.
TEST_F(FailedUpdateCase, RollbackHeldAtItsFirstRestoreIsStoppedAfterTwoStarts) {
  installApplication();
  const Installation installation = open();
  failUpdateAtItsLastEntry(installation.get(), {"a.dll", "lib/b.dll"});
  if (HasFatalFailure()) return;
  {
    const HeldFile first_restore(at("a.dll"), "readwrite");
    const UcStarted rollback = ucRollback(installation.get(), {kManagerProgram});
    ASSERT_TRUE(rollback.error.ok()) << ucErrorText(rollback.error);
    endLauncherAfter(kRollingBack, 1);
    for (int by_itself = 1; by_itself <= 2; ++by_itself) {
      SCOPED_TRACE(by_itself);
      ASSERT_NO_FATAL_FAILURE(expectStartResumesTheRollback(installation.get()));
      endLauncherAfter(kRollingBack, 1);
    }
    // A failed rollback is only tried again, never rolled back.
    expectStoppedOnce(installation.get(), "its last line: " + kRollingBack, UcOperation::rollback,
                      false);
    EXPECT_EQ(read("a.dll"), "new a.dll");
  }
  awaitWritable("a.dll");
  const UcStarted retried = ucRetry(installation.get());
  ASSERT_TRUE(retried.error.ok()) << ucErrorText(retried.error);
  managerRecord();
  awaitLastLine(std::string(kFinished));
  EXPECT_EQ(treeWithContents(kMayDiffer), before_);
  const UcAtStart after = ucAtStart(installation.get());
  EXPECT_EQ(after.last_run.kind, UcRunKind::finished);
  EXPECT_EQ(after.last_run.operation, UcOperation::rollback);
}

// The staging program ended at each step of its commit, in an installation whose last completed
// update kept a backup or none, then the application asks for a downgrade. Before the commit
// point, the downgrade puts back the version that the last completed update replaced, or is
// refused where none was kept; after it, the application's start has the launcher install the
// update, and the downgrade puts back the version that this update replaced.
struct KilledCommitRow {
  const char* step;
  bool earlier_backup;
  // a.dll after the downgrade; nothing: the downgrade is refused with no_backup.
  std::optional<std::string> after_downgrade;
};

void PrintTo(const KilledCommitRow& row, std::ostream* out) {
  *out << row.step << (row.earlier_backup ? " after an update that kept a backup" : " without one");
}

class KilledCommit : public StagingProgramCase,
                     public ::testing::WithParamInterface<KilledCommitRow> {};

TEST_P(KilledCommit, DowngradeGivesBackOneWholeVersion) {
  const KilledCommitRow& row = GetParam();
  endStagingProgramAt(row.step, row.earlier_backup);
  if (HasFatalFailure()) return;

  const Installation installation = open();
  size_t runs = 0;
  if (exists("files_to_update")) {
    EXPECT_EQ(ucDowngrade(installation.get(), {kManagerProgram}).error.code,
              UcCode::update_pending);
    const UcAtStart start = ucAtStart(installation.get());
    ASSERT_TRUE(start.error.ok()) << ucErrorText(start.error);
    ASSERT_EQ(start.started, UcOperation::update);
    awaitFinishedRuns(++runs);
    EXPECT_EQ(read("a.dll"), "new a.dll");
  }
  const UcStarted downgrade = ucDowngrade(installation.get(), {kManagerProgram});
  if (!row.after_downgrade) {
    EXPECT_EQ(downgrade.error.code, UcCode::no_backup) << ucErrorText(downgrade.error);
    EXPECT_EQ(read("a.dll"), "old a.dll");
  } else {
    ASSERT_TRUE(downgrade.error.ok()) << ucErrorText(downgrade.error);
    awaitFinishedRuns(++runs);
    EXPECT_EQ(read("a.dll"), *row.after_downgrade);
    EXPECT_EQ(read("lib/b.dll"), "old lib/b.dll");
    // The update never installed: none of its files is there.
    if (runs == 1) {
      EXPECT_FALSE(exists("lib/deep/c.txt"));
    }
  }
  for (const std::string& left : tree()) {
    EXPECT_FALSE(left.starts_with(".update_client.staging")) << left;
    EXPECT_FALSE(left.starts_with(".update_client.backup")) << left;
    EXPECT_FALSE(left.starts_with(".update_client.old_backup")) << left;
    EXPECT_FALSE(left.starts_with(".update_client.to_delete")) << left;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledCommit,
                         ::testing::Values(KilledCommitRow{"list", true, "older a.dll"},
                                           KilledCommitRow{"backup_written", true, "older a.dll"},
                                           KilledCommitRow{"backup_aside", true, "older a.dll"},
                                           KilledCommitRow{"backup", true, "older a.dll"},
                                           KilledCommitRow{"blocking_files", true, "older a.dll"},
                                           KilledCommitRow{"need_reboot", true, "older a.dll"},
                                           KilledCommitRow{"commit_point", true, "old a.dll"},
                                           KilledCommitRow{"earlier_backup_to_delete", true,
                                                           "old a.dll"},
                                           KilledCommitRow{"committed", true, "old a.dll"},
                                           KilledCommitRow{"backup", false, std::nullopt},
                                           KilledCommitRow{"need_reboot", false, std::nullopt},
                                           KilledCommitRow{"commit_point", false, "old a.dll"}),
                         [](const ::testing::TestParamInfo<KilledCommitRow>& info) {
                           return std::string(info.param.step) + (info.param.earlier_backup
                                                                      ? "_AfterAnUpdateThatKeptOne"
                                                                      : "_WithoutAnEarlierBackup");
                         });

// A folder named backup that the library did not make (it holds no list) is the installation's
// own: a staging is refused before anything changes, and the folder stays. One with a list is an
// earlier backup, replaced as usual.
TEST_F(UpdateClientCase, InstallationsOwnBackupFolderIsNeverTaken) {
  installApplication();
  write("backup/manual.txt", "the installation's own");
  const Installation installation = open();
  const std::vector<std::string> before = tree();
  UcStaging* staging = nullptr;
  const UcError begun = ucBegin(installation.get(), &staging);
  EXPECT_EQ(begun.code, UcCode::foreign_backup_folder) << ucErrorText(begun);
  EXPECT_EQ(staging, nullptr);
  EXPECT_EQ(tree(), before);

  stdfs::remove(at("backup/manual.txt"));
  write("backup/files", "a.dll\n");
  write("backup/a.dll", "older a.dll");
  stageAndCommit(installation.get(), {"a.dll"});
  EXPECT_EQ(read("backup/a.dll"), "old a.dll");
}

// The earlier backup is held when the commit, past its commit point, deletes it: a file of it
// stays. It is never taken for a backup again: the update installs, and the downgrade puts back
// the version that this update replaced; a later call deletes what stayed.
TEST_F(UpdateClientCase, EarlierBackupHeldAtItsDeletionIsNeverPutBack) {
  installApplication();
  write("backup/a.dll", "older a.dll");
  write("backup/files", "a.dll\n");
  write("backup/.update_client.sizes", "11\ta.dll\n");
  const Installation installation = open();
  std::optional<HeldFile> held;
  update_client::setCommitStepHook([&](std::string_view step) {
    if (step == "commit_point") held.emplace(at(".update_client.old_backup/a.dll"), "readwrite");
  });
  stageAndCommit(installation.get(), {"a.dll", "lib/b.dll"});
  update_client::setCommitStepHook(nullptr);
  held.reset();
  awaitInstalled(installation.get(), 1);

  const UcStarted downgrade = ucDowngrade(installation.get(), {kManagerProgram});
  ASSERT_TRUE(downgrade.error.ok()) << ucErrorText(downgrade.error);
  awaitFinishedRuns(2);
  EXPECT_EQ(read("a.dll"), "old a.dll");
  EXPECT_EQ(read("lib/b.dll"), "old lib/b.dll");
  EXPECT_FALSE(exists(".update_client.old_backup"));
  EXPECT_FALSE(exists(".update_client.to_delete"));
}

// An update committed without a backup after one that kept its backup: the earlier backup goes
// with its commit, so a downgrade is refused rather than put back the older files beside the
// newest ones.
TEST_F(UpdateClientCase, DowngradeAfterACommitWithoutBackupMixesNoVersions) {
  installApplication();
  const Installation installation = open();
  installUpdate(installation.get(), {"a.dll"}, 1);
  installUpdate(installation.get(), {"lib/b.dll"}, 2, false);

  const UcStarted downgrade = ucDowngrade(installation.get(), {kManagerProgram});
  EXPECT_EQ(downgrade.error.code, UcCode::no_backup) << ucErrorText(downgrade.error);
  EXPECT_FALSE(exists("backup"));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("lib/b.dll"), "new lib/b.dll");
}

// A downgrade puts back only the backup of the last update that the library installed: a backup
// that another update left is refused, and says so.
TEST_F(UpdateClientCase, DowngradeRefusesTheBackupOfAnotherUpdate) {
  installApplication();
  const Installation installation = open();
  installUpdate(installation.get(), {"a.dll"}, 1);
  write("backup/.update_client.id", "another0update");
  const UcStarted downgrade = ucDowngrade(installation.get(), {kManagerProgram});
  EXPECT_EQ(downgrade.error.code, UcCode::no_backup);
  EXPECT_EQ(downgrade.error.found, "the backup belongs to another update than the last installed");
  EXPECT_FALSE(exists(".need_reboot"));
}

// How a replaced file is given back.
enum class GivenBack { rollback, downgrade };

class FileComesBackCase : public UpdateClientCase, public ::testing::WithParamInterface<GivenBack> {
 protected:
  static constexpr FILETIME kLongAgo{0x69050000u, 0x01D5C036u};  // 2020-01-01 00:00 UTC

  void keepAs(const std::string& relative, DWORD attributes) const {
    const platform::UniqueFile file(CreateFileW(at(relative).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!file || !SetFileTime(file.get(), nullptr, nullptr, &kLongAgo) ||
        !SetFileAttributesW(at(relative).c_str(), attributes)) {
      const DWORD error = GetLastError();
      failCase("cannot set the time and attributes of " + relative + ": " + describeError(error));
    }
  }
};

// A read-only file and a hidden file that an update replaced come back, by a rollback and by a
// downgrade, with their contents, their attributes and their last-write time.
TEST_P(FileComesBackCase, WithItsAttributesAndLastWriteTime) {
  const GivenBack way = GetParam();
  installApplication();
  const std::map<std::string, DWORD> kept = {{"read_only.txt", FILE_ATTRIBUTE_READONLY},
                                             {"hidden.txt", FILE_ATTRIBUTE_HIDDEN}};
  for (const auto& [file, attributes] : kept) {
    write(file, "old " + file);
    keepAs(file, attributes);
  }
  const Installation installation = open();
  stageAndCommit(installation.get(), {"read_only.txt", "hidden.txt", "a.dll"});
  if (way == GivenBack::rollback) {
    // The update fails at its last move, on a file held for good.
    const HeldFile held(at("a.dll"), "readwrite");
    ASSERT_TRUE(ucStartLauncher(installation.get(), UcOperation::update).error.ok());
    awaitLastLine("Moving Failed:  rename files_to_update\\a.dll a.dll: " +
                  systemMessage(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read("read_only.txt"), "new read_only.txt");
    ASSERT_TRUE(ucAtStart(installation.get()).rollback_possible);
    ASSERT_TRUE(ucRollback(installation.get(), {kManagerProgram}).error.ok());
  } else {
    awaitInstalled(installation.get(), 1);
    EXPECT_EQ(read("read_only.txt"), "new read_only.txt");
    const UcStarted downgrade = ucDowngrade(installation.get(), {kManagerProgram});
    ASSERT_TRUE(downgrade.error.ok()) << ucErrorText(downgrade.error);
  }
  awaitFinishedRuns(way == GivenBack::rollback ? 1 : 2);
  for (const auto& [file, attributes] : kept) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read(file), "old " + file);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(at(file).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              attributes);
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &kLongAgo), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FileComesBackCase,
                         ::testing::Values(GivenBack::rollback, GivenBack::downgrade),
                         [](const ::testing::TestParamInfo<GivenBack>& info) {
                           return info.param == GivenBack::rollback ? "ByARollback"
                                                                    : "ByADowngrade";
                         });

}  // namespace
}  // namespace e2e
