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

// ---- Entries that name a device or what the run owns ----------------------------------------

struct RefusedEntry {
  const char* name;
  std::string entry;
  bool staged = true;  // whether the test stages a file for it (a device cannot be written)
  const wchar_t* command_line = L"launcher.exe -update";
};

void PrintTo(const RefusedEntry& refused, std::ostream* out) { *out << refused.name; }

// Case names never end in a device name: each names its case folder.
class RefusedEntryTest : public LauncherCase {
 protected:
  // Stages a list with `entry` between two ordinary entries, runs the launcher and checks that the
  // list is refused after the blocking check with nothing touched but the log.
  void expectRefusedBeforeAnyMove(const std::string& source, const std::string& entry, bool staged,
                                  const std::wstring& command_line) {
    stageUpdate(source, {"first.dll", "later.dll"});
    if (staged) write(source + "/" + entry, "new " + entry);
    write(source + "/files", "first.dll\n" + entry + "\nlater.dll\n");
    std::vector<std::string> before = tree();
    if (std::find(before.begin(), before.end(), "launcher.log") == before.end()) {
      before.push_back("launcher.log");
      std::sort(before.begin(), before.end());
    }

    const RunResult result = run(command_line);

    EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
    EXPECT_EQ(result.log, refusedListLog(entry));
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(read(source + "/first.dll"), "new first.dll");
  }
};

class RefusedSpellingTest : public RefusedEntryTest,
                            public ::testing::WithParamInterface<RefusedEntry> {};

// Each spelling of a device, of a destination in the source folder and of a file that the run
// holds, writes or deletes ends the run before anything moves.
TEST_P(RefusedSpellingTest, EndsTheRunBeforeAnyMove) {
  const bool downgrade = std::wstring_view(GetParam().command_line).ends_with(L"-downgrade");
  expectRefusedBeforeAnyMove(downgrade ? "backup" : "files_to_update", GetParam().entry,
                             GetParam().staged, GetParam().command_line);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedSpellingTest,
    ::testing::Values(
        RefusedEntry{"NulAlone", "nul", false}, RefusedEntry{"NulWithExtension", "NUL.dll", false},
        RefusedEntry{"ConInAFolder", "lib/con.txt", false},
        RefusedEntry{"Com1Alone", "com1", false},
        RefusedEntry{"Lpt9WithExtension", "Lpt9.dat", false},
        RefusedEntry{"AuxWithSpace", "aux .dll", false},
        RefusedEntry{"ConsoleInput", "CONIN$", false},
        RefusedEntry{"ConsoleOutputInAFolder", "lib\\conout$.txt", false},
        RefusedEntry{"ComWithSuperscriptOne", "com\u00b9.dll", false},
        RefusedEntry{"InSourceFolder", "files_to_update/inner.dll"},
        RefusedEntry{"InSourceFolderUpperCase", "FILES_TO_UPDATE\\inner.dll"},
        RefusedEntry{"InSourceFolderByParent", "lib/../files_to_update/inner.dll"},
        RefusedEntry{"InSourceFolderTrailingDot", "files_to_update./inner.dll"},
        RefusedEntry{"SourceFolderItself", "files_to_update", false},
        RefusedEntry{"InBackupOnDowngrade", "backup/inner.dll", true, L"launcher.exe -downgrade"},
        RefusedEntry{"List", "files", false}, RefusedEntry{"ListUpperCase", "FILES", false},
        RefusedEntry{"RunLog", "launcher.log"}, RefusedEntry{"RunLogUpperCase", "LAUNCHER.LOG"},
        RefusedEntry{"RebootMarker", ".need_reboot"}, RefusedEntry{"RunRecord", ".launcher_record"},
        RefusedEntry{"RunLock", ".launcher_lock"}, RefusedEntry{"OwnLeftover", "launcher.exe.old"},
        RefusedEntry{"OwnLeftoverAnyCase", "./Launcher.EXE.old"}),
    [](const auto& info) { return std::string(info.param.name); });

// The source folder by its 8.3 short name, as the system hands it out, is the source folder.
TEST_F(RefusedEntryTest, SourceFolderByItsShortNameEndsTheRunBeforeAnyMove) {
  makeFolder("files_to_update");
  const std::wstring long_name = at("files_to_update").wstring();
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD length = GetShortPathNameW(long_name.c_str(), short_name.data(), MAX_PATH);
  ASSERT_GT(length, 0u) << systemMessage(GetLastError());
  short_name.resize(length);
  const std::string short_folder = utf8(stdfs::path(short_name).filename());
  ASSERT_NE(short_folder.find('~'), std::string::npos) << short_folder;

  expectRefusedBeforeAnyMove("files_to_update", short_folder + "\\inner.dll", true,
                             L"launcher.exe -update");
}

}  // namespace
}  // namespace e2e
