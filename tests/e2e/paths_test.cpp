// Paths as users have them: deep installations, names in any script, lists with broken bytes.
#include <algorithm>

#include "harness.h"

namespace e2e {
namespace {

class PathsTest : public LauncherCase {};

const std::string kWaiting = "Waiting wor shutdown Brox Manager";
const std::string kChecked = "Blocking files checked";

std::vector<std::string> successfulLog(const std::vector<std::string>& entries) {
  std::vector<std::string> log{kWaiting, kChecked};
  for (const std::string& entry : entries) log.push_back("Moved:  " + entry);
  log.insert(log.end(),
             {"All files have been successfully moved", "Temporary directory has been deleted",
              "Reebot marker has been deleted", "Brox Manager has been launched"});
  return log;
}

// A run that gets past the blocking check and refuses the update list for `entry`.
std::vector<std::string> refusedListLog(const std::string& entry) {
  return {kWaiting, kChecked,
          "Retrieving the name of the update files:  unsafe path \"" + entry + "\""};
}

// Entries far beyond the classic 260-character limit are moved, removed and logged like any other.
TEST_F(PathsTest, UpdateWithPathsPastTheClassicLimitMovesAndRemovesEverything) {
  const std::string level(70, 'd');
  const std::string deep = "plugins/" + level + "1/" + level + "2/" + level + "3/" + level + "4";
  const std::vector<std::string> entries = {deep + "/runtime.dll",
                                            deep + "\\" + level + "5\\data.bin"};
  ASSERT_GT(utf8(at(entries[0])).size(), 300u);
  stageUpdate("files_to_update", entries);
  write("files_to_update/" + deep + "/unlisted.txt", "stays out");
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog(entries));
  EXPECT_EQ(read(deep + "/runtime.dll"), "new " + entries[0]);
  EXPECT_EQ(read(deep + "/" + level + "5/data.bin"), "new " + entries[1]);
  EXPECT_FALSE(exists(deep + "/unlisted.txt"));
  EXPECT_FALSE(exists("files_to_update"));
  awaitFile(at("manager_started.txt"), "the manager's record");
}

// Accents, CJK and an emoji in the installation folder and the entries: moved, logged byte-exact,
// and the manager is started again in that folder.
TEST_F(PathsTest, NonAsciiInstallationAndEntriesAreMovedLoggedAndRelaunched) {
  useInstallationFolder("Brox Mänager 日本 😀");
  const std::vector<std::string> entries = {"naïve.txt", "日本語/ファイル.dll", "emoji/😀.txt",
                                            "Ελληνικά\\αρχείο.cfg"};
  stageUpdate("files_to_update", entries);
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog(entries));
  EXPECT_EQ(read("日本語/ファイル.dll"), "new 日本語/ファイル.dll");
  EXPECT_EQ(read("emoji/😀.txt"), "new emoji/😀.txt");
  EXPECT_EQ(read("Ελληνικά/αρχείο.cfg"), "new Ελληνικά\\αρχείο.cfg");
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_EQ(managerRecord()["current_folder"], utf8(stdfs::path(dir()).make_preferred()));
}

// Bytes that are not UTF-8 reach the system as U+FFFD; the log keeps them as the list gave them.
TEST_F(PathsTest, InvalidUtf8EntryIsHandedOnAsReplacementCharacters) {
  const std::string broken = "bad\xff\xfe.txt";
  const std::string replaced = "bad\uFFFD\uFFFD.txt";
  write("files_to_update/" + replaced, "new file");
  write("files_to_update/files", broken + "\n");
  write(".blocking_files", "");
  write(".need_reboot", "");
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog({broken}));
  EXPECT_EQ(read(replaced), "new file");
}

// Broken bytes cannot smuggle a climb out of the installation past the entry check.
TEST_F(PathsTest, InvalidUtf8DoesNotHideAClimbOutOfTheInstallation) {
  useInstallationFolder("install");
  const std::string entry = "\xff/../../escaped.txt";
  write("files_to_update/files", entry + "\n");
  write("files_to_update/escaped.txt", "must not leave");
  write(".blocking_files", "");
  write(".need_reboot", "");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, refusedListLog(entry));
  EXPECT_FALSE(stdfs::exists(dir().parent_path() / "escaped.txt"));
}

// A NUL byte cannot reach the system inside a path: the entry's move would fail as an invalid
// argument, so the run ends so before anything moves.
TEST_F(PathsTest, EntryWithNulByteFailsAsInvalidArgument) {
  const std::string entry("plug\0in.dll", 11);
  stageUpdate("files_to_update", {"first.dll"});
  write("files_to_update/files", "first.dll\n" + entry + "\n");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, (std::vector<std::string>{kWaiting, kChecked,
                                                  "Moving Failed:  rename files_to_update\\" +
                                                      entry + " " + entry + ": invalid argument"}));
  EXPECT_FALSE(exists("first.dll"));
  EXPECT_EQ(read("files_to_update/first.dll"), "new first.dll");
}

// A listed blocking file with a NUL byte is reported the same way, before anything moves.
TEST_F(PathsTest, BlockingEntryWithNulByteFailsAsInvalidArgument) {
  const std::string entry("brox\0manager.exe", 16);
  stageUpdate("files_to_update", {"first.dll"});
  write(".blocking_files", entry + "\n");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, (std::vector<std::string>{
                            kWaiting, "File Blocked:  open " + entry + ": invalid argument"}));
  EXPECT_FALSE(exists("first.dll"));
}

// Windows trims trailing dots and blanks from a path's elements, so an element of dots and blanks
// alone can act as ".." or as the folder itself: the list is refused after the blocking check,
// before anything is moved, and nothing lands beside the installation.
class TrimmedElementTest : public LauncherCase,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(TrimmedElementTest, RefusesTheListAndStaysInsideTheInstallation) {
  useInstallationFolder("install");
  const std::string entry = GetParam();
  write("files_to_update/files", entry + "\n");
  write("files_to_update/escaped.txt", "must not leave");
  write(".blocking_files", "");
  write(".need_reboot", "");
  std::vector<std::string> before = tree();
  before.push_back("launcher.log");
  std::sort(before.begin(), before.end());

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  EXPECT_EQ(result.log, refusedListLog(entry));
  EXPECT_EQ(tree(), before);
  std::vector<std::string> beside_installation;
  for (const auto& found : stdfs::directory_iterator(dir().parent_path())) {
    beside_installation.push_back(utf8(found.path().filename()));
  }
  EXPECT_EQ(beside_installation, std::vector<std::string>{"install"});
}

INSTANTIATE_TEST_SUITE_P(DotsAndBlanks, TrimmedElementTest,
                         ::testing::Values("a/../.. ", "a/../..", "a/../... ",
                                           "sub/.. ./escaped.txt", ".. /escaped.txt", "a\\..\\.. .",
                                           "x/../. ."));

}  // namespace
}  // namespace e2e
