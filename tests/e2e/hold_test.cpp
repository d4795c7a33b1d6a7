// Scanners, indexers and sync clients hold the files of an installation for a moment: the run
// waits such holds out and says so in its log; a hold that lasts still ends it, after ten seconds.
#include <algorithm>
#include <regex>

#include "harness.h"

namespace e2e {
namespace {

// How long the scanner may take to pick a file up after it starts or after the file appears: the
// staged files are then held while the run moves them.
constexpr DWORD kScanDelayMs = 10'000;

class HoldTest : public LauncherCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    installStandInManager();
  }

  // An update of `files` files and of the launcher's own file, listed first: one file in three
  // replaces an installed one, the others are new, in folders that do not exist yet.
  void stageLargeUpdate(size_t files) {
    new_launcher_ = read("launcher.exe") + "new version";
    write("files_to_update/launcher.exe", new_launcher_);
    std::string list = "launcher.exe\n";
    entries_.clear();
    for (size_t i = 0; i < files; ++i) {
      const std::string number = std::to_string(i);
      const std::string entry = i % 3 == 0 ? "lib/f" + number + ".dll"
                                           : "data/d" + std::to_string(i % 40) + "/f" + number;
      if (i % 3 == 0) write(entry, "old " + entry);
      write("files_to_update/" + entry, "new " + entry);
      entries_.push_back(entry);
      list += entry + "\n";
    }
    write("files_to_update/files", list);
    write(".blocking_files", kManagerProgram + "\n");
    write(".need_reboot", "");
  }

  // What a finished update leaves: every listed file new, the launcher's own file too, the source
  // folder, the marker and the record gone, the manager started once.
  void expectFinished(const RunResult& result) const {
    EXPECT_EQ(result.exit_code, 0u);
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(result.log.back(), kLaunched);
    size_t stale = 0;
    for (const std::string& entry : entries_) {
      if (read(entry) != "new " + entry && ++stale == 1) ADD_FAILURE() << entry << " is not new";
    }
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(read("launcher.exe"), new_launcher_);
    EXPECT_FALSE(exists("files_to_update"));
    EXPECT_FALSE(exists(".need_reboot"));
    EXPECT_FALSE(exists(".launcher_record"));
    EXPECT_EQ(managerStarts(), 1u);
  }

  // The "Waited out a hold:" lines of a log, each checked for its form: the time waited, the
  // operation with its path, and the system's message of a refusal that a holder causes.
  static std::vector<std::string> waitedLines(const std::vector<std::string>& log) {
    static const std::regex form(
        R"(Waited out a hold:  \d+ ms, (rename|remove|open|mkdir) .+: .+)");
    std::vector<std::string> lines;
    for (const std::string& message : log) {
      if (!message.starts_with(kWaited)) continue;
      EXPECT_TRUE(std::regex_match(message, form)) << message;
      const bool hold_message = message.ends_with(": " + systemMessage(ERROR_SHARING_VIOLATION)) ||
                                message.ends_with(": " + systemMessage(ERROR_ACCESS_DENIED)) ||
                                message.ends_with(": " + systemMessage(ERROR_DIR_NOT_EMPTY));
      EXPECT_TRUE(hold_message) << message;
      lines.push_back(message);
    }
    return lines;
  }

  // The milliseconds that a "Waited out a hold:" line gives.
  static unsigned long waitedMs(const std::string& line) {
    return std::stoul(line.substr(kWaited.size()));
  }

  std::vector<std::string> entries_;
  std::string new_launcher_;
};

class ScannerTest : public HoldTest, public ::testing::WithParamInterface<unsigned> {};

// With a scanner at work in the installation, an update of a thousand files, the launcher's own
// among them, waits out each file that the scanner holds and finishes as an undisturbed one does;
// the log names what it waited for.
TEST_P(ScannerTest, UpdateOfThousandsOfFilesWaitsOutTheScannerAndFinishes) {
  installLauncher();
  // A thousand files keep the case, staging and checks included, well within its time limit on a
  // loaded machine; each run repeats it with other moments of the scanner.
  stageLargeUpdate(1000);
  // Started just before the run, so that it picks the staged files up while the run moves them.
  RunningScanner scanner(dir(), kScanDelayMs, GetParam());

  const RunResult result = runUpdate();
  const size_t held = scanner.stop();

  expectFinished(result);
  EXPECT_GT(held, 0u);
  EXPECT_FALSE(waitedLines(result.log).empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScannerTest, ::testing::Values(1u, 2u, 3u));

struct FixedHold {
  const char* name;
  const char* program;  // the build of the launcher that runs
  bool waits;           // whether it waits out a passing hold
};

class FixedHoldTest : public HoldTest, public ::testing::WithParamInterface<FixedHold> {};

// A staged file held when the run reaches it and let go five seconds later: the launcher waits it
// out and finishes, with one line for the wait. The test-only build that tries each operation
// once fails the same case at that file, as the launcher would without its waiting.
TEST_P(FixedHoldTest, StagedFileLetGoAfterFiveSeconds) {
  const FixedHold& c = GetParam();
  useLauncherAt("launcher.exe", c.program);
  stageLargeUpdate(1500);
  const std::string held_entry = entries_[entries_.size() / 2];
  const std::string moved_before = kMoved + entries_[entries_.size() / 2 - 1];
  HeldFile holder(at("files_to_update/" + held_entry), "readwrite");

  Program launcher = startLauncher(L"launcher.exe -update");
  // The run has reached the held file once it has moved the entry before it.
  awaitLogMessage(launcher, moved_before);
  (void)launcher.endsWithin(5000);
  holder.letGo();
  RunResult result;
  result.exit_code = launcher.finish();
  result.log = logMessages();

  const std::string refusal = "rename files_to_update\\" + held_entry + " " + held_entry + ": " +
                              systemMessage(ERROR_SHARING_VIOLATION);
  if (c.waits) {
    expectFinished(result);
    const std::vector<std::string> waited = waitedLines(result.log);
    ASSERT_EQ(waited.size(), 1u);
    EXPECT_TRUE(waited[0].ends_with(" ms, " + refusal)) << waited[0];
    EXPECT_GE(waitedMs(waited[0]), 4500u);
    EXPECT_LE(waitedMs(waited[0]), 10'000u);
  } else {
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(result.log.back(), "Moving Failed:  " + refusal);
    EXPECT_TRUE(waitedLines(result.log).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, FixedHoldTest,
    ::testing::Values(FixedHold{"Launcher", "launcher.exe", true},
                      FixedHold{"TestBuildThatTriesOnce", "launcher_tries_once.exe", false}),
    [](const ::testing::TestParamInfo<FixedHold>& info) { return info.param.name; });

// A staged file held for good: the run waits ten seconds for it, then ends with the move's last
// error, as a failed move does; the files before it are moved, the ones after it are not.
TEST_F(HoldTest, FileHeldForGoodEndsTheRunWithTheLastErrorAfterTenSeconds) {
  installLauncher();
  stageUpdate("files_to_update", {"a.dll", "b.dll", "c.dll"});
  HeldFile holder(at("files_to_update/b.dll"), "readwrite");

  const ULONGLONG start = GetTickCount64();
  const RunResult result = runUpdate();
  const ULONGLONG took = GetTickCount64() - start;

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log,
            (std::vector<std::string>{kWaiting, kChecked, "Moved:  a.dll",
                                      "Moving Failed:  rename files_to_update\\b.dll b.dll: " +
                                          systemMessage(ERROR_SHARING_VIOLATION)}));
  // The three-second wait, then ten seconds for the held file.
  EXPECT_GE(took, 12'900u);
  EXPECT_LT(took, 30'000u);
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("files_to_update/c.dll"), "new c.dll");
  EXPECT_FALSE(exists("c.dll"));
}

// The blocking check waits under one deadline for all its files: a manager that exits late lets
// go of them together. One file let go six seconds after the start and one held for good end the
// run ten seconds after the three-second wait, not sixteen.
TEST_F(HoldTest, BlockingCheckWaitsTenSecondsInAllForItsFiles) {
  installLauncher();
  stageUpdate("files_to_update", {"a.dll"});
  write("one.dll", "one");
  write("two.dll", "two");
  write(".blocking_files", "one.dll\ntwo.dll\n");
  HeldFile one(at("one.dll"), "read");
  const HeldFile two(at("two.dll"), "read");

  const ULONGLONG start = GetTickCount64();
  Program launcher = startLauncher(L"launcher.exe -update");
  while (!launcher.hasEnded() && GetTickCount64() - start < 6000) Sleep(10);
  one.letGo();
  const DWORD exit_code = launcher.finish();
  const ULONGLONG took = GetTickCount64() - start;
  const std::vector<std::string> log = logMessages();

  EXPECT_EQ(exit_code, 1u);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], kWaiting);
  EXPECT_TRUE(log[1].starts_with(kWaited) &&
              log[1].ends_with(" ms, open one.dll: " + systemMessage(ERROR_SHARING_VIOLATION)))
      << log[1];
  EXPECT_EQ(log[2], "File Blocked:  open two.dll: " + systemMessage(ERROR_SHARING_VIOLATION));
  EXPECT_GE(took, 12'900u);
  EXPECT_LT(took, 15'900u);
  EXPECT_FALSE(exists("a.dll"));
}

// Once every file is in place and the marker is deleted, a leftover launcher.exe.old and a run
// record that stay held after the waiting are left behind, each named in a line: the update is
// done, the manager is started once, and the run ends with status 0.
TEST_F(HoldTest, HeldRecordAndLeftoverAreLeftBehindAndTheRunSucceeds) {
  installLauncher();
  stageUpdate("files_to_update", {"a.dll"});
  // A run that finishes an earlier one: the record is there before it starts, to be held.
  write(".launcher_record", "update");
  write("launcher.exe.old", "left by an earlier run");
  const HeldFile record(at(".launcher_record"), "readwrite");
  const HeldFile leftover(at("launcher.exe.old"), "readwrite");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  const std::string busy = systemMessage(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(result.log, (std::vector<std::string>{
                            kWaiting, kChecked, "Moved:  a.dll", kAllMoved, kRemoved,
                            "Left behind:  remove launcher.exe.old: " + busy, kMarkerDeleted,
                            "Left behind:  remove .launcher_record: " + busy, kLaunched}));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".need_reboot"));
  EXPECT_EQ(managerStarts(), 1u);
}

}  // namespace
}  // namespace e2e
