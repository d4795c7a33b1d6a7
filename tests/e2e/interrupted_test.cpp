// Runs ended at chosen moments, as a logoff, a power cut or Task Manager ends them
// (TerminateProcess), then started again as the manager starts them at its next start: the update
// ends exactly as one uninterrupted run would have. Each moment is found by watching the log or the
// files; a moment that lies within a few calls of the next is built on disk instead.
#include <algorithm>
#include <cwctype>
#include <functional>
#include <map>
#include <set>

#include "harness.h"

namespace e2e {
namespace {

// A run ended at a moment that it passed too fast to be caught is made again from a fresh staging,
// this many times at most.
constexpr int kTries = 3;

// The messages of the last run in a log that several runs wrote.
std::vector<std::string> lastRun(const std::vector<std::string>& log) {
  const auto start = std::find(log.rbegin(), log.rend(), kWaiting);
  if (start == log.rend()) return {};
  return {std::prev(start.base()), log.end()};
}

class InterruptedRunTest : public LauncherCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    prepareInstallation();
  }

  void prepareInstallation() {
    installLauncher();
    installStandInManager();
    write("user.cfg", "user settings");
  }

  // An update of `files` files: half replace installed ones in lib/, half are new, in folders that
  // do not exist yet. `unlisted` files in the source folder make its removal take a while.
  void stageLargeUpdate(size_t files = 1800, size_t unlisted = 20) {
    entries_.clear();
    std::string list;
    for (size_t i = 0; i < files; ++i) {
      const std::string number = std::to_string(i);
      const std::string entry = i % 2 == 0
                                    ? "lib/f" + number + ".dll"
                                    : "plugins/p" + std::to_string(i % 7) + "/f" + number + ".dat";
      if (i % 2 == 0) write(entry, "old " + entry);
      write("files_to_update/" + entry, "new " + entry);
      entries_.push_back(entry);
      list += entry + "\n";
    }
    for (size_t i = 0; i < unlisted; ++i) {
      write("files_to_update/cache/c" + std::to_string(i), "unlisted");
    }
    write("files_to_update/files", list);
    write(".blocking_files", kManagerProgram + "\n");
    write(".need_reboot", "");
  }

  // How many lines of launcher.log begin with `message`.
  size_t linesBeginning(const std::string& message) const {
    if (!exists("launcher.log")) return 0;
    const std::string log = read("launcher.log");
    size_t count = 0;
    for (size_t start = 0; start < log.size();) {
      const size_t end = std::min(log.find('\n', start), log.size());
      if (end - start >= 20 && log.compare(start + 20, message.size(), message) == 0) ++count;
      start = end + 1;
    }
    return count;
  }

  // Starts a run and ends it once launcher.log holds `count` more lines that begin with `message`.
  // False when the run ended by itself first: the moment was missed.
  bool endRunAfter(const std::string& message, size_t count) const {
    const size_t wanted = linesBeginning(message) + count;
    Program launcher = startLauncher(L"launcher.exe -update");
    while (linesBeginning(message) < wanted) {
      if (launcher.hasEnded()) return false;
      if (millisecondsLeftInCase() == 0) failCase("no " + message + " line in time");
      Sleep(1);
    }
    return launcher.endNow();
  }

  // Ends a run at the moment `end_run` picks, from a fresh installation and staging each time,
  // until `reached` confirms that the run was ended there.
  void endRunAt(const std::function<bool()>& end_run, const std::function<bool()>& reached,
                size_t files = 1800, size_t unlisted = 20) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      if (attempt > 1) {
        std::printf("note: the run passed the moment before it was ended; try %d of %d\n", attempt,
                    kTries);
        startOver();
        prepareInstallation();
      }
      stageLargeUpdate(files, unlisted);
      if (end_run() && reached()) return;
    }
    failCase("the run could not be ended at the moment wanted in " + std::to_string(kTries) +
             " tries");
  }

  // Starts the launcher as the manager does at its next start: from launcher.exe, or from
  // launcher.exe.old while a run ended amid replacing its own file left no launcher.exe.
  RunResult runAsManagerWould() const {
    const std::string program = exists("launcher.exe") ? "launcher.exe" : "launcher.exe.old";
    Program launcher = startLauncher(pathOf(program).wstring() + L" -update", program);
    RunResult result;
    result.exit_code = launcher.finish();
    result.log = logMessages();
    return result;
  }

  bool recordIsThere() const { return exists(".launcher_record"); }

  // What an uninterrupted run leaves: every listed file new, every other file untouched, the
  // source folder, the marker, the record and the lock gone, the manager started once, by the run
  // that finished; and no entry with more than one "Moved:" line across the runs.
  void expectUninterruptedResult(const RunResult& last) const {
    EXPECT_EQ(last.exit_code, 0u);
    const std::vector<std::string> run = lastRun(last.log);
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.back(), kLaunched);
    size_t stale = 0;
    for (const std::string& entry : entries_) {
      if (read(entry) != "new " + entry && ++stale == 1) ADD_FAILURE() << entry << " is not new";
    }
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(read("user.cfg"), "user settings");
    EXPECT_EQ(managerStarts(), 1u);  // waits for the manager's record

    std::set<std::string> expected = {".blocking_files", kManagerProgram,       "launcher.exe",
                                      "launcher.log",    "manager_started.txt", "user.cfg"};
    expected.insert(also_left_.begin(), also_left_.end());
    for (const std::string& entry : entries_) {
      for (size_t slash = entry.find('/'); slash != std::string::npos;
           slash = entry.find('/', slash + 1)) {
        expected.insert(entry.substr(0, slash + 1));
      }
      expected.insert(entry);
    }
    EXPECT_EQ(tree(), std::vector<std::string>(expected.begin(), expected.end()));

    std::map<std::string, int> moves;
    for (const std::string& message : last.log) {
      if (message.starts_with(kMoved)) ++moves[message.substr(kMoved.size())];
    }
    for (const auto& [entry, count] : moves) EXPECT_EQ(count, 1) << entry;
  }

  // Stages the launcher's own file as the list's first entry: the running launcher with a few
  // bytes after it, so that it still runs and can be told apart. Gives its contents.
  std::string stageNewLauncher() {
    const std::string new_version = read("launcher.exe") + "new version";
    write("files_to_update/launcher.exe", new_version);
    write("files_to_update/files", "launcher.exe\n" + read("files_to_update/files"));
    also_left_.insert("launcher.exe.old");
    return new_version;
  }

  // Holds the staged launcher, starts a run and ends it once it has renamed its own file aside,
  // while it waits for the held one.
  void endRunWhileTheNewLauncherIsWaitedFor() const {
    HeldFile holder(at("files_to_update/launcher.exe"), "readwrite");
    Program launcher = startLauncher(L"launcher.exe -update");
    while (exists("launcher.exe")) {
      if (launcher.hasEnded()) failCase("the launcher ended before it renamed its file aside");
      if (millisecondsLeftInCase() == 0) failCase("the launcher did not rename its file aside");
      Sleep(1);
    }
    ASSERT_TRUE(launcher.endNow());
  }

  std::vector<std::string> entries_;
  // Files that a finished update leaves beside the installation's own.
  std::set<std::string> also_left_;
};

// Ended in its wait, before anything moved: the next run is a whole update.
TEST_F(InterruptedRunTest, EndedBeforeTheFirstMove) {
  endRunAt([&] { return endRunAfter(kWaiting, 1); },
           [&] { return !recordIsThere() && exists("files_to_update/" + entries_.front()); });
  EXPECT_FALSE(exists(".launcher_lock"));

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
  EXPECT_EQ(std::count_if(result.log.begin(), result.log.end(),
                          [](const std::string& m) { return m.starts_with(kMoved); }),
            1800);
}

class EndedAmidTheMovesTest : public InterruptedRunTest,
                              public ::testing::WithParamInterface<size_t> {};

// Ended after the k-th move: the installation is half old and half new, and the record says so;
// the next run moves the rest and finishes.
TEST_P(EndedAmidTheMovesTest, NextRunMovesTheRestAndFinishes) {
  const size_t k = GetParam();
  endRunAt([&] { return endRunAfter(kMoved, k); },
           [&] { return linesBeginning(kMoved) + 1 < entries_.size(); });
  EXPECT_TRUE(recordIsThere());
  EXPECT_FALSE(exists(".launcher_lock"));
  // The first entry replaced an installed file, and so does the last but one, not yet moved.
  const std::string& not_yet_moved = entries_[entries_.size() - 2];
  EXPECT_EQ(read(entries_.front()), "new " + entries_.front());
  EXPECT_EQ(read(not_yet_moved), "old " + not_yet_moved);

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
}

INSTANTIATE_TEST_SUITE_P(Moves, EndedAmidTheMovesTest, ::testing::Values(1, 600, 1200));

// Ended twice in a row amid the moves: the third run finishes.
TEST_F(InterruptedRunTest, EndedTwiceInARow) {
  endRunAt([&] { return endRunAfter(kMoved, 300) && endRunAfter(kMoved, 300); },
           [&] { return linesBeginning(kMoved) < entries_.size(); });

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
}

// The phases of a run at which the registry case ends it.
enum class Phase { moves, removal, own_file };

struct EndedPhase {
  const char* name;
  Phase phase;
};

class EndedRunNamesTest : public InterruptedRunTest,
                          public ::testing::WithParamInterface<EndedPhase> {};

// A run ended in any phase leaves in the installation only what was installed, what the update
// stages and what the registry of owned names holds, the names that no entry may take.
TEST_P(EndedRunNamesTest, LeaveOnlyInstalledStagedOrOwnedNames) {
  switch (GetParam().phase) {
    case Phase::moves:
      endRunAt([&] { return endRunAfter(kMoved, 600); },
               [&] { return linesBeginning(kMoved) < entries_.size(); });
      break;
    case Phase::removal:
      endRunAt([&] { return endRunAfter(kAllMoved, 1); },
               [&] { return exists("files_to_update") && linesBeginning(kRemoved) == 0; }, 1800,
               3000);
      break;
    case Phase::own_file:
      stageLargeUpdate(40);
      (void)stageNewLauncher();
      ASSERT_NO_FATAL_FAILURE(endRunWhileTheNewLauncherIsWaitedFor());
      break;
  }
  std::set<std::string> allowed = firstElements(entries_);
  allowed.insert({kManagerProgram, "launcher.exe", "user.cfg"});
  EXPECT_EQ(namesNeitherOwnedNor(allowed), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Phases, EndedRunNamesTest,
                         ::testing::Values(EndedPhase{"Moves", Phase::moves},
                                           EndedPhase{"Removal", Phase::removal},
                                           EndedPhase{"OwnFile", Phase::own_file}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ended while it removed the source folder: the next run removes the rest and finishes.
TEST_F(InterruptedRunTest, EndedDuringTheRemoval) {
  endRunAt([&] { return endRunAfter(kAllMoved, 1); },
           [&] { return exists("files_to_update") && linesBeginning(kRemoved) == 0; }, 1800, 3000);
  EXPECT_TRUE(recordIsThere());

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
  const std::vector<std::string> last = lastRun(result.log);
  EXPECT_TRUE(std::none_of(last.begin(), last.end(),
                           [](const std::string& m) { return m.starts_with(kMoved); }));
}

// A move that fails (a file held by a program that .blocking_files does not name) ends the run;
// once the file is let go, the next run finishes the update.
TEST_F(InterruptedRunTest, FailedMoveIsFinishedOnceTheCauseIsGone) {
  stageLargeUpdate(400);
  {
    const HeldFile held(at("files_to_update/" + entries_[200]), "readwrite");
    const RunResult failed = runAsManagerWould();
    EXPECT_EQ(failed.exit_code, 1u);
    ASSERT_FALSE(failed.log.empty());
    EXPECT_TRUE(failed.log.back().starts_with("Moving Failed:  rename files_to_update\\" +
                                              entries_[200] + " " + entries_[200] + ": "))
        << failed.log.back();
  }
  EXPECT_TRUE(recordIsThere());

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
}

// A removal that fails (a file held in the source folder) ends the run; once the file is let go,
// the next run finishes the update.
TEST_F(InterruptedRunTest, FailedRemovalIsFinishedOnceTheCauseIsGone) {
  stageLargeUpdate(40);
  {
    const HeldFile held(at("files_to_update/cache/c0"), "readwrite");
    const RunResult failed = runAsManagerWould();
    EXPECT_EQ(failed.exit_code, 1u);
    ASSERT_FALSE(failed.log.empty());
    EXPECT_TRUE(failed.log.back().starts_with("Failed to delete temp directory:  "))
        << failed.log.back();
  }

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
}

// Ended between the rename of its own file aside and the move of the new one in, a window of one
// system call: launcher.exe.old, no launcher.exe, the new one still staged, the record there. The
// manager starts launcher.exe.old, which finishes and leaves the new launcher.exe in place.
TEST_F(InterruptedRunTest, EndedWhileReplacingItsOwnFile) {
  const std::string running = read("launcher.exe");
  const std::string new_version = running + "new version";
  entries_ = {"a.dll", "launcher.exe"};
  write("a.dll", "old a.dll");
  write("files_to_update/a.dll", "new a.dll");
  write("files_to_update/launcher.exe", new_version);
  write("files_to_update/files", "a.dll\nlauncher.exe\n");
  write(".blocking_files", "");
  write(".need_reboot", "");
  write(".launcher_record", "update");
  ASSERT_TRUE(MoveFileW(at("launcher.exe").c_str(), at("launcher.exe.old").c_str()));

  const RunResult result = runAsManagerWould();

  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.log.back(), kLaunched);
  EXPECT_EQ(read("launcher.exe"), new_version);
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("launcher.exe.old"), running);  // the running file; a later run deletes it
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".need_reboot"));
  EXPECT_FALSE(recordIsThere());
  EXPECT_EQ(managerStarts(), 1u);
}

// Ended after it renamed its own file aside, while the new one is held and waited for: no
// launcher.exe, a whole launcher.exe.old, which the manager starts and which finishes the update.
TEST_F(InterruptedRunTest, EndedWhileTheNewLauncherIsWaitedFor) {
  const std::string running = read("launcher.exe");
  stageLargeUpdate(40);
  const std::string new_version = stageNewLauncher();
  ASSERT_NO_FATAL_FAILURE(endRunWhileTheNewLauncherIsWaitedFor());
  EXPECT_FALSE(exists("launcher.exe"));
  EXPECT_EQ(read("launcher.exe.old"), running);
  EXPECT_EQ(read("files_to_update/launcher.exe"), new_version);

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
  EXPECT_EQ(read("launcher.exe"), new_version);
}

// Ended right after the new launcher was moved in: a whole new launcher.exe beside the whole old
// one; the next run finishes the rest.
TEST_F(InterruptedRunTest, EndedRightAfterTheNewLauncherWasMovedIn) {
  const std::string running = read("launcher.exe");
  std::string new_version;
  endRunAt(
      [&] {
        new_version = stageNewLauncher();
        // The next run starts from the new launcher.exe, which deletes the leftover.
        also_left_.clear();
        return endRunAfter(kMoved + "launcher.exe", 1);
      },
      [&] { return exists("files_to_update/" + entries_.back()); });
  EXPECT_EQ(read("launcher.exe"), new_version);
  EXPECT_EQ(read("launcher.exe.old"), running);

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
  EXPECT_EQ(read("launcher.exe"), new_version);
}

// Ended after the record was written, before the launcher renamed its own file aside: the next
// run replaces it and finishes.
TEST_F(InterruptedRunTest, EndedBeforeTheLauncherRenamedItselfAside) {
  const std::string running = read("launcher.exe");
  stageLargeUpdate(4);
  const std::string new_version = stageNewLauncher();
  write(".launcher_record", "update");

  const RunResult result = runAsManagerWould();

  expectUninterruptedResult(result);
  EXPECT_EQ(read("launcher.exe"), new_version);
  EXPECT_EQ(read("launcher.exe.old"), running);
}

// A run started from launcher.exe.old whose move of the new launcher.exe fails leaves no
// launcher.exe at all, never an empty one that the manager would start. The test-only build that
// tries once shows it without the ten seconds of waiting.
TEST_F(InterruptedRunTest, FailedMoveOfTheNewLauncherLeavesNoEmptyOne) {
  stageLargeUpdate(4);
  const std::string new_version = stageNewLauncher();
  write(".launcher_record", "update");
  ASSERT_TRUE(DeleteFileW(at("launcher.exe").c_str()));
  useLauncherAt("launcher.exe.old", "launcher_tries_once.exe");
  const std::string leftover = read("launcher.exe.old");
  const HeldFile holder(at("files_to_update/launcher.exe"), "readwrite");

  const RunResult result = runAsManagerWould();

  EXPECT_EQ(result.exit_code, 1u);
  ASSERT_FALSE(result.log.empty());
  EXPECT_TRUE(result.log.back().starts_with(
      "Moving Failed:  rename files_to_update\\launcher.exe launcher.exe: "))
      << result.log.back();
  EXPECT_FALSE(exists("launcher.exe"));
  EXPECT_EQ(read("launcher.exe.old"), leftover);
  EXPECT_EQ(read("files_to_update/launcher.exe"), new_version);
}

// What a run ended at a given moment leaves on disk, built by hand where the moment lies within a
// few calls of the next, and the lines with which the next run finishes.
struct LeftState {
  const char* name;
  std::vector<std::string> staged;  // entries of a.dll and sub/b.dll still in the source folder
  bool list_there;
  bool source_there;
  bool marker_there;
  std::vector<std::string> lines;  // the next run's lines after the blocking check
};

class LeftStateTest : public InterruptedRunTest, public ::testing::WithParamInterface<LeftState> {};

TEST_P(LeftStateTest, NextRunFinishesWithTheLinesOfTheStepsLeft) {
  const LeftState& state = GetParam();
  entries_ = {"a.dll", "sub/b.dll"};
  for (const std::string& entry : entries_) {
    const bool staged =
        std::find(state.staged.begin(), state.staged.end(), entry) != state.staged.end();
    write(staged ? "files_to_update/" + entry : entry, "new " + entry);
  }
  if (state.list_there) write("files_to_update/files", "a.dll\nsub/b.dll\n");
  if (state.source_there) write("files_to_update/cache/unlisted", "unlisted");
  if (state.marker_there) write(".need_reboot", "");
  write(".blocking_files", "");
  write(".launcher_record", "update");

  const RunResult result = runAsManagerWould();

  std::vector<std::string> lines = {kWaiting, kChecked};
  lines.insert(lines.end(), state.lines.begin(), state.lines.end());
  EXPECT_EQ(result.log, lines);
  expectUninterruptedResult(result);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LeftStateTest,
    ::testing::Values(
        LeftState{
            "RecordWrittenNothingMoved",
            {"a.dll", "sub/b.dll"},
            true,
            true,
            true,
            {"Moved:  a.dll", "Moved:  sub/b.dll", kAllMoved, kRemoved, kMarkerDeleted, kLaunched}},
        LeftState{"OneOfTwoMoved",
                  {"sub/b.dll"},
                  true,
                  true,
                  true,
                  {"Moved:  sub/b.dll", kAllMoved, kRemoved, kMarkerDeleted, kLaunched}},
        LeftState{"AllMovedRemovalNotBegun",
                  {},
                  true,
                  true,
                  true,
                  {kAllMoved, kRemoved, kMarkerDeleted, kLaunched}},
        LeftState{"ListRemoved", {}, false, true, true, {kRemoved, kMarkerDeleted, kLaunched}},
        LeftState{
            "SourceFolderRemoved", {}, false, false, true, {kRemoved, kMarkerDeleted, kLaunched}},
        LeftState{"MarkerDeleted", {}, false, false, false, {kRemoved, kLaunched}}),
    [](const ::testing::TestParamInfo<LeftState>& info) { return info.param.name; });

class RunRecordTest : public InterruptedRunTest {};

// A record of another operation ends the run before anything is touched: the unfinished one comes
// first.
TEST_F(RunRecordTest, RecordOfAnotherOperationEndsTheRun) {
  stageUpdate("backup", {"a.dll"});
  write(".launcher_record", "update");

  const RunResult result = run(L"launcher.exe -downgrade");

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log,
            (std::vector<std::string>{kWaiting, kChecked, "Unfinished operation:  update"}));
  EXPECT_EQ(read("backup/a.dll"), "new a.dll");
  EXPECT_TRUE(exists(".launcher_record"));
  EXPECT_TRUE(exists(".need_reboot"));
}

// A record that names no operation was cut short before its flush, before any move: it counts as
// none, and the run is a whole update.
TEST_F(RunRecordTest, RecordCutShortCountsAsNone) {
  stageUpdate("files_to_update", {"a.dll"});
  write(".launcher_record", "upd");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.log.back(), kLaunched);
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_FALSE(exists(".launcher_record"));
}

// A run without its marker removes the record before its abort line: the run is over for good.
TEST_F(RunRecordTest, MissingMarkerRemovesTheRecordBeforeTheAbort) {
  stageUpdate("files_to_update", {"a.dll"});
  ASSERT_TRUE(DeleteFileW(at(".need_reboot").c_str()));

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_TRUE(result.log.back().starts_with("Failed to delete reboot marker:  "))
      << result.log.back();
  EXPECT_FALSE(exists(".launcher_record"));
  EXPECT_FALSE(exists(".launcher_lock"));
}

// A second launcher started in the same folder, however its path is spelled, while one runs ends
// at once and touches nothing; the first finishes as usual and leaves no lock behind.
TEST_F(RunRecordTest, SecondLauncherEndsAtOnce) {
  stageUpdate("files_to_update", {"a.dll"});
  Program first = startLauncher(L"launcher.exe -update");
  while (linesBeginning(kWaiting) == 0) {
    if (first.hasEnded() || millisecondsLeftInCase() == 0)
      failCase("the first launcher did not wait");
    Sleep(1);
  }

  std::wstring other_spelling = dir().wstring();
  std::transform(other_spelling.begin(), other_spelling.end(), other_spelling.begin(), towupper);
  for (const std::wstring& folder : {dir().wstring(), other_spelling + L"\\"}) {
    Program second = startProgram({.name = "the second launcher",
                                   .application = programFolder() / "launcher.exe",
                                   .command_line = L"launcher.exe -update",
                                   .folder = folder,
                                   .standard_error = nullptr});
    EXPECT_EQ(second.finish(), 1u);
  }
  EXPECT_EQ(first.finish(), 0u);

  const std::string refused = "Cannot lock the installation:  open .launcher_lock: " +
                              systemMessage(ERROR_SHARING_VIOLATION);
  std::vector<std::string> log = logMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), refused), 2);
  std::erase(log, refused);
  EXPECT_EQ(log, (std::vector<std::string>{kWaiting, kChecked, "Moved:  a.dll", kAllMoved, kRemoved,
                                           kMarkerDeleted, kLaunched}));
  EXPECT_FALSE(exists(".launcher_lock"));
  EXPECT_EQ(managerStarts(), 1u);
}

}  // namespace
}  // namespace e2e
