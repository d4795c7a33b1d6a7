// An update that carries a new launcher: the running launcher's own file is renamed aside so that
// the new one can take its place, and the leftover goes in a later run.
#include "harness.h"

namespace e2e {
namespace {

class SelfReplacementTest : public LauncherCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    installLauncher();
    installStandInManager();
    running_ = read("launcher.exe");
    // The new version is the built launcher with a few bytes after it, so it still runs and can
    // be told apart.
    new_version_ = running_ + "new version";
  }

  // An update whose list names the launcher as `entry`, after an ordinary file.
  void stageLauncherUpdate(const std::string& entry) const {
    write("files_to_update/a.dll", "new a.dll");
    write("files_to_update/" + stagedName(entry), new_version_);
    write("files_to_update/files", "a.dll\n" + entry + "\n");
    write(".blocking_files", "");
    write(".need_reboot", "");
  }

  // Where the staged file of an entry lies, written with slashes.
  static std::string stagedName(const std::string& entry) {
    std::string name = entry;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    return name;
  }

  std::string running_;
  std::string new_version_;
};

class SpelledEntryTest : public SelfReplacementTest,
                         public ::testing::WithParamInterface<const char*> {};

// However the list spells it, the launcher's own file is replaced first, whatever its place in the
// list, the old one kept as launcher.exe.old, and the run finishes as any other.
TEST_P(SpelledEntryTest, PutsTheNewLauncherInPlace) {
  const std::string entry = GetParam();
  stageLauncherUpdate(entry);

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log,
            (std::vector<std::string>{kWaiting, kChecked, kMoved + entry, "Moved:  a.dll",
                                      kAllMoved, kRemoved, kMarkerDeleted, kLaunched}));
  EXPECT_EQ(read("launcher.exe"), new_version_);
  EXPECT_EQ(read("launcher.exe.old"), running_);
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_FALSE(exists("files_to_update"));
  managerRecord();
}

INSTANTIATE_TEST_SUITE_P(Entries, SpelledEntryTest,
                         ::testing::Values("launcher.exe", ".\\launcher.exe",
                                           "sub\\..\\LAUNCHER.EXE"));

// A move in that fails puts the running launcher back under its own name; the run ends with the
// move's line, as any failed move does.
TEST_F(SelfReplacementTest, FailedMovePutsTheRunningLauncherBack) {
  stageLauncherUpdate("launcher.exe");
  write("launcher.exe.old", "left by an earlier run");
  // Held without delete sharing, the staged file cannot be moved, though it can be looked at.
  HeldFile holder(at("files_to_update/launcher.exe"), "readwrite");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  ASSERT_EQ(result.log.size(), 3u);
  const std::string failure = "Moving Failed:  rename files_to_update\\launcher.exe launcher.exe: ";
  EXPECT_TRUE(result.log[2] == failure + systemMessage(ERROR_SHARING_VIOLATION) ||
              result.log[2] == failure + systemMessage(ERROR_ACCESS_DENIED))
      << result.log[2];
  EXPECT_EQ(read("launcher.exe"), running_);
  EXPECT_FALSE(exists("launcher.exe.old"));
  EXPECT_EQ(read("files_to_update/a.dll"), "new a.dll");
  EXPECT_TRUE(exists(".need_reboot"));
}

// When the launcher cannot be renamed aside (a folder stands at launcher.exe.old), the run ends
// with the line the entry's move would have written, before anything moves.
TEST_F(SelfReplacementTest, RenameAsideRefusedEndsTheRunBeforeAnythingMoves) {
  stageLauncherUpdate("launcher.exe");
  write("launcher.exe.old/keep.txt", "kept");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  ASSERT_EQ(result.log.size(), 3u);
  EXPECT_EQ(
      result.log[2].rfind("Moving Failed:  rename files_to_update\\launcher.exe launcher.exe: ", 0),
      0u)
      << result.log[2];
  EXPECT_EQ(read("launcher.exe"), running_);
  EXPECT_EQ(read("launcher.exe.old/keep.txt"), "kept");
  EXPECT_EQ(read("files_to_update/a.dll"), "new a.dll");
  EXPECT_FALSE(exists("a.dll"));
}

// A read-only launcher is renamed aside all the same, over a read-only leftover of an earlier
// replacement, and a later run deletes the read-only leftover.
TEST_F(SelfReplacementTest, ReadOnlyLauncherIsReplacedAndItsLeftoverDeletedLater) {
  stageLauncherUpdate("launcher.exe");
  write("launcher.exe.old", "left by an earlier run");
  setReadOnly("launcher.exe.old");
  setReadOnly("launcher.exe");

  const RunResult replaced = runUpdate();

  EXPECT_EQ(replaced.exit_code, 0u) << replaced.standard_error;
  EXPECT_EQ(replaced.log.back(), kLaunched);
  EXPECT_EQ(read("launcher.exe"), new_version_);
  EXPECT_EQ(read("launcher.exe.old"), running_);
  managerRecord();

  stageUpdate("files_to_update", {"b.dll"});
  const RunResult later = runUpdate();

  EXPECT_EQ(later.exit_code, 0u) << later.standard_error;
  EXPECT_EQ(later.log.back(), kLaunched);
  EXPECT_FALSE(exists("launcher.exe.old"));
  EXPECT_EQ(read("launcher.exe"), new_version_);
}

// The leftover of an earlier replacement goes in the next successful run.
TEST_F(SelfReplacementTest, NextRunDeletesTheLeftover) {
  write("launcher.exe.old", "left by an earlier run");
  stageUpdate("files_to_update", {"a.dll"});

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log.back(), kLaunched);
  EXPECT_FALSE(exists("launcher.exe.old"));
  EXPECT_EQ(read("launcher.exe"), running_);
  managerRecord();
}

// A launcher started from outside the installation (a copy in a temporary folder) deletes no
// leftover: not the one beside it, which is not the installation's, nor one in the installation.
TEST_F(SelfReplacementTest, LauncherStartedFromElsewhereDeletesNoLeftover) {
  useLauncherAt("elsewhere/launcher.exe");
  write("elsewhere/launcher.exe.old", "beside the copy");
  write("launcher.exe.old", "left by an earlier run");
  stageUpdate("files_to_update", {"a.dll"});

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log.back(), kLaunched);
  EXPECT_EQ(read("elsewhere/launcher.exe.old"), "beside the copy");
  EXPECT_EQ(read("launcher.exe.old"), "left by an earlier run");
  managerRecord();
}

}  // namespace
}  // namespace e2e
