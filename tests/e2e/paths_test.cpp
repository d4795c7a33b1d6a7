// Paths as users have them: deep installations, names in any script, lists with broken bytes.
#include <algorithm>
#include <fstream>
#include <map>

#include "harness.h"

namespace e2e {
namespace {

class PathsTest : public LauncherCase {};

std::vector<std::string> successfulLog(const std::vector<std::string>& entries) {
  std::vector<std::string> log{kWaiting, kChecked};
  for (const std::string& entry : entries) log.push_back(kMoved + entry);
  log.insert(log.end(), {kAllMoved, kRemoved, kMarkerDeleted, kLaunched});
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
    const std::map<std::string, std::string> before = snapshot();

    const RunResult result = run(command_line);

    EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
    EXPECT_EQ(result.log, refusedListLog(entry));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(read(source + "/first.dll"), "new first.dll");
  }

  // Every file below the case folder with its bytes, and every folder: all that a run that is
  // refused before any move must leave as it was. launcher.log, which it writes, is left out.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> found;
    for (const std::string& relative : tree()) {
      if (relative == "launcher.log") continue;
      found[relative] = relative.ends_with('/') ? "(folder)" : read(relative);
    }
    return found;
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
        RefusedEntry{"OwnLeftoverAnyCase", "./Launcher.EXE.old"},
        // Every name that the registry of owned names holds, for either source folder.
        RefusedEntry{"RollbackPlan", ".launcher_rollback"},
        RefusedEntry{"LauncherPrefix", ".launcher_x"},
        RefusedEntry{"ClientPrefix", ".update_client.x"},
        RefusedEntry{"ClientToDelete", ".update_client.to_delete/x.dll"},
        RefusedEntry{"BlockingList", ".blocking_files"},
        RefusedEntry{"InBackup", "backup/notes.txt"},
        RefusedEntry{"AddedListOfTheBackup", "backup/.update_client.added"},
        RefusedEntry{"InBackupUpperCaseTrailingDot", "BACKUP./notes.txt"},
        RefusedEntry{"InUpdateFolderOnDowngrade", "files_to_update/inner.dll", true,
                     L"launcher.exe -downgrade"},
        // The run's own files, the launcher's own file and its leftover as folders.
        RefusedEntry{"RunLogAsFolder", "launcher.log/x.dll"},
        RefusedEntry{"RunRecordAsFolder", ".launcher_record/x.dll"},
        RefusedEntry{"RunLockAsFolder", ".launcher_lock/x.dll"},
        RefusedEntry{"RebootMarkerAsFolder", ".need_reboot/x.dll"},
        RefusedEntry{"OwnFileAsFolder", "launcher.exe/x.dll"},
        RefusedEntry{"OwnLeftoverAsFolder", "launcher.exe.old/sub/x.dll"},
        RefusedEntry{"RunLogAsFolderUpperCase", "LAUNCHER.LOG\\x.dll"},
        RefusedEntry{"RebootMarkerAsFolderTrailingDot", "./.need_reboot./x.dll", false},
        RefusedEntry{"OwnFileAsFolderByParent", "lib/../launcher.exe/sub/x.dll", false},
        RefusedEntry{"RunLockAsFolderByLastParent", ".launcher_lock/x/..", false},
        // Inner elements that Windows keeps with their dots and spaces, and a final separator.
        RefusedEntry{"InnerTrailingSpace", "lib /x.dll", false},
        RefusedEntry{"InnerTwoDots", "lib../x.dll", false},
        RefusedEntry{"InnerDotSpace", "lib. /x.dll", false},
        RefusedEntry{"InnerSpaceDotBackslash", "lib .\\x.dll", false},
        RefusedEntry{"DeeperInnerSpaces", "a/lib  /x.dll", false},
        RefusedEntry{"InnerTwoDotsUndone", "lib../x/../y.dll", false},
        RefusedEntry{"FinalSlash", "lib/x.dll/", false},
        RefusedEntry{"FinalBackslash", "x.dll\\", false}),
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

// ---- What stands in the way of a move, found before the first move --------------------------

struct InTheWay {
  const char* name;
  std::string entry;      // listed between first.dll and later.dll, and staged
  std::string file;       // a file that stands in the installation
  std::string operation;  // the last line up to the message ("open x", "mkdir a/b")
  DWORD code;             // with the system's message for this number
};

void PrintTo(const InTheWay& blocked, std::ostream* out) { *out << blocked.name; }

class InTheWayTest : public RefusedEntryTest, public ::testing::WithParamInterface<InTheWay> {};

// A file where a folder must be made ends the run with the line the entry's placement would have
// written, with nothing moved and nothing made. (A destination that is a folder already is left to
// the move: finding it before would cost a listing of every destination folder, under Wine a
// question for every file in it.)
TEST_P(InTheWayTest, EndsTheRunBeforeAnyMoveWithTheMovesLine) {
  const InTheWay& blocked = GetParam();
  stageUpdate("files_to_update", {"first.dll", blocked.entry, "later.dll"});
  if (!blocked.file.empty()) write(blocked.file, "a file");
  const std::map<std::string, std::string> before = snapshot();

  const RunResult result = runUpdate();

  const std::string line = blocked.operation + ": ";
  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  EXPECT_EQ(result.log,
            (std::vector<std::string>{kWaiting, kChecked, line + systemMessage(blocked.code)}));
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, InTheWayTest,
    ::testing::Values(InTheWay{"FileWhereTheFolderMustBe", "data/x.dll", "data", "open data/x.dll",
                               ERROR_PATH_NOT_FOUND},
                      InTheWay{"FileWhereADeeperFolderMustBe", "a/b/c/x.dll", "a/b", "mkdir a/b/c",
                               ERROR_PATH_NOT_FOUND},
                      InTheWay{"FileWhereTheTopFolderMustBe", "a/b/c/x.dll", "a", "mkdir a/b",
                               ERROR_PATH_NOT_FOUND},
                      InTheWay{"FileWhereTheFolderMustBeBackslashes", "a\\b\\x.dll", "a/b",
                               "open a\\b\\x.dll", ERROR_PATH_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries that Windows reads as they are meant are installed exactly where Windows puts them.
struct InstalledEntry {
  const char* name;
  std::string entry;
  std::string staged;     // where its staged file lies in the source folder
  std::string installed;  // where it must land
};

void PrintTo(const InstalledEntry& installed, std::ostream* out) { *out << installed.name; }

class InstalledEntryTest : public LauncherCase,
                           public ::testing::WithParamInterface<InstalledEntry> {};

TEST_P(InstalledEntryTest, LandsWhereWindowsPutsIt) {
  const InstalledEntry& c = GetParam();
  write("files_to_update/" + c.staged, "new " + c.entry);
  write("files_to_update/files", c.entry + "\n");
  write(".blocking_files", "");
  write(".need_reboot", "");
  write("lib/old.dll", "stays");
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog({c.entry}));
  EXPECT_EQ(read(c.installed), "new " + c.entry);
  managerRecord();
  std::vector<std::string> expected = {".blocking_files", kManagerProgram,       "launcher.log",
                                       "lib/old.dll",     "manager_started.txt", c.installed};
  for (size_t slash = c.installed.find('/'); slash != std::string::npos;
       slash = c.installed.find('/', slash + 1)) {
    expected.push_back(c.installed.substr(0, slash + 1));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, InstalledEntryTest,
    ::testing::Values(InstalledEntry{"InnerOneDot", "lib./x.dll", "lib/x.dll", "lib/x.dll"},
                      InstalledEntry{"LastDotsAndSpaces", "lib/x.dll. .", "lib/x.dll", "lib/x.dll"},
                      InstalledEntry{"LastParent", "lib/x.dll/sub/..", "lib/x.dll", "lib/x.dll"},
                      InstalledEntry{"RunLogDeeperDown", "lib/launcher.log/x.dll",
                                     "lib/launcher.log/x.dll", "lib/launcher.log/x.dll"},
                      InstalledEntry{"TildeOutsideShortForm", "lib/new~folder_name/x.dll",
                                     "lib/new~folder_name/x.dll", "lib/new~folder_name/x.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The launcher's own file behind a last "." or ".." ----------------------------------------

class OwnFileByParentTest : public LauncherCase,
                            public ::testing::WithParamInterface<const char*> {};

// "launcher.exe/." and "launcher.exe\x\.." name the running launcher: it is set aside and replaced
// first, as for any other spelling of it.
TEST_P(OwnFileByParentTest, ReplacesTheRunningLauncher) {
  installLauncher();
  installStandInManager();
  const std::string running = read("launcher.exe");
  const std::string entry = GetParam();
  write("files_to_update/a.dll", "new a.dll");
  write("files_to_update/launcher.exe", running + "new version");
  write("files_to_update/files", "a.dll\n" + entry + "\n");
  write(".blocking_files", "");
  write(".need_reboot", "");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log,
            (std::vector<std::string>{kWaiting, kChecked, kMoved + entry, "Moved:  a.dll",
                                      kAllMoved, kRemoved, kMarkerDeleted, kLaunched}));
  EXPECT_EQ(read("launcher.exe"), running + "new version");
  EXPECT_EQ(read("launcher.exe.old"), running);
  EXPECT_EQ(read("a.dll"), "new a.dll");
  managerRecord();
}

INSTANTIATE_TEST_SUITE_P(Entries, OwnFileByParentTest,
                         ::testing::Values("launcher.exe/.", "launcher.exe\\x\\..",
                                           "./Launcher.exe/sub/../."));

// ---- Short (8.3) names ------------------------------------------------------------------------
// Wine gives every name a short name of its own form (_LAU~YTN for .launcher_record); Windows gives
// them where the volume allows, in the form LAUNCH~1. The cases ask the system for them.

std::string shortNameOf(const stdfs::path& path) {
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), short_name.data(), MAX_PATH);
  EXPECT_GT(length, 0u) << systemMessage(GetLastError());
  short_name.resize(length);
  return utf8(stdfs::path(short_name).filename());
}

class ShortNameTest : public RefusedEntryTest {
 protected:
  // The short name that a file called `name` gets in a folder that holds nothing else, as the run
  // would make it: asked of a probe that is gone again before the case runs.
  std::string shortNameOfNew(const std::string& name) {
    write("probe/" + name, "");
    const std::string short_name = shortNameOf(at("probe/" + name));
    stdfs::remove_all(at("probe"));
    EXPECT_NE(short_name.find('~'), std::string::npos) << short_name;
    return short_name;
  }
};

// The run makes the record after the check, and the launcher's leftover while it runs: a short
// name that nothing has yet may come to name them, so it is refused.
TEST_F(ShortNameTest, ShortNamesOfFilesTheRunMakesAreRefused) {
  for (const std::string name : {".launcher_record", "launcher.exe.old"}) {
    SCOPED_TRACE(name);
    startOver();
    expectRefusedBeforeAnyMove("files_to_update", shortNameOfNew(name), true,
                               L"launcher.exe -update");
  }
}

// A short form that names nothing at the check is refused wherever it stands.
TEST_F(ShortNameTest, ShortFormThatNamesNothingIsRefused) {
  for (const std::string entry : {"NEWDIR~1/x.dll", "lib/X~1.DLL", "NEWDIR~1.D/x.dll"}) {
    SCOPED_TRACE(entry);
    startOver();
    expectRefusedBeforeAnyMove("files_to_update", entry, true, L"launcher.exe -update");
  }
}

// A short name of a file that the run deletes is that file, and cannot be a folder either.
TEST_F(ShortNameTest, ShortNamesOfTheRunsFilesAreRefused) {
  for (const std::string suffix : {"", "/x.dll"}) {
    SCOPED_TRACE(suffix);
    startOver();
    write(".need_reboot", "");
    const std::string short_name = shortNameOf(at(".need_reboot"));
    ASSERT_NE(short_name.find('~'), std::string::npos) << short_name;
    expectRefusedBeforeAnyMove("files_to_update", short_name + suffix, false,
                               L"launcher.exe -update");
  }
}

// One folder by its long and its short name is one destination: the second entry would find its
// staged file gone.
TEST_F(ShortNameTest, LongAndShortSpellingsOfOneFileAreRepeated) {
  write("library_folder/a.dll", "old");
  const std::string short_folder = shortNameOf(at("library_folder"));
  ASSERT_NE(short_folder.find('~'), std::string::npos) << short_folder;
  for (const bool short_first : {false, true}) {
    SCOPED_TRACE(short_first);
    const std::string long_entry = "library_folder/a.dll";
    const std::string short_entry = short_folder + "\\a.dll";
    const std::string earlier = short_first ? short_entry : long_entry;
    const std::string later = short_first ? long_entry : short_entry;
    stageUpdate("files_to_update", {"first.dll", "library_folder/a.dll"});
    write("files_to_update/files", "first.dll\n" + earlier + "\n" + later + "\n");
    const std::map<std::string, std::string> before = snapshot();

    const RunResult result = runUpdate();

    EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
    EXPECT_EQ(result.log,
              (std::vector<std::string>{kWaiting, kChecked,
                                        "Moving Failed:  rename files_to_update\\" + later + " " +
                                            later + ": " + systemMessage(ERROR_FILE_NOT_FOUND)}));
    EXPECT_EQ(snapshot(), before);
    stdfs::remove_all(at("files_to_update"));
    stdfs::remove(at("launcher.log"));
  }
}

// A short name of a folder or file that exists is written in long names: the file lands under the
// long name, and no file or folder of the short name appears.
TEST_F(ShortNameTest, ShortNamesOfWhatExistsAreInstalledUnderTheLongNames) {
  write("library_folder/old.dll", "stays");
  write("settings_file.json", "old settings");
  const std::string short_folder = shortNameOf(at("library_folder"));
  const std::string short_file = shortNameOf(at("settings_file.json"));
  ASSERT_NE(short_file.find('~'), std::string::npos) << short_file;
  write("files_to_update/library_folder/new.dll", "new dll");
  write("files_to_update/settings_file.json", "new settings");
  const std::vector<std::string> entries = {short_folder + "/new.dll", short_file};
  write("files_to_update/files", entries[0] + "\n" + entries[1] + "\n");
  write(".blocking_files", "");
  write(".need_reboot", "");
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog(entries));
  managerRecord();
  EXPECT_EQ(tree(), sorted({".blocking_files", kManagerProgram, "launcher.log", "library_folder/",
                            "library_folder/new.dll", "library_folder/old.dll",
                            "manager_started.txt", "settings_file.json"}));
  EXPECT_EQ(read("library_folder/new.dll"), "new dll");
  EXPECT_EQ(read("settings_file.json"), "new settings");
}

// ---- Links in the staging ------------------------------------------------------------------
// Links are Unix links to folders (UnixLink). On Windows a file link is a reparse point too, which
// the check refuses as "is a link".

struct LinkedEntry {
  const char* name;
  std::string link;   // the link in the installation, to the folder "outside" beside it
  std::string entry;  // listed between first.dll and later.dll
};

void PrintTo(const LinkedEntry& linked, std::ostream* out) { *out << linked.name; }

class LinkedEntryTest : public RefusedEntryTest,
                        public ::testing::WithParamInterface<LinkedEntry> {};

// An entry whose staged file lies behind a link ends the run before anything moves: nothing
// outside the installation is moved or deleted.
TEST_P(LinkedEntryTest, EndsTheRunBeforeAnyMove) {
  const LinkedEntry& linked = GetParam();
  useInstallationFolder("install");
  const stdfs::path outside = dir().parent_path() / "outside";
  stdfs::create_directories(outside);
  for (const char* name : {"x.dll", "files"}) {
    std::ofstream(outside / name, std::ios::binary) << "outside " << name;
  }
  stageUpdate("files_to_update", {"first.dll", "later.dll"});
  write("files_to_update/lib/keep.txt", "kept");
  if (linked.link == "files_to_update") stdfs::rename(at("files_to_update"), outside / "staged");
  const UnixLink link(linked.link == "files_to_update" ? outside / "staged" : outside,
                      at(linked.link));
  if (!link.made()) GTEST_SKIP() << "no Unix link could be made: the system is not Wine";
  ASSERT_TRUE(GetFileAttributesW(at(linked.link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  if (linked.link == "files_to_update") {
    std::ofstream(outside / "staged" / "files", std::ios::binary)
        << "first.dll\n"
        << linked.entry << "\nlater.dll\n";
  } else {
    write("files_to_update/files", "first.dll\n" + linked.entry + "\nlater.dll\n");
  }
  const std::map<std::string, std::string> before = snapshot();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  // A source folder that is a link is refused before its list is read.
  const std::string ending =
      linked.link == "files_to_update"
          ? "Retrieving the name of the update files:  open files_to_update\\files: passes "
            "through a link"
          : "Moving Failed:  rename files_to_update\\" + linked.entry + " " + linked.entry +
                ": passes through a link";
  EXPECT_EQ(result.log, (std::vector<std::string>{kWaiting, kChecked, ending}));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(readFile(outside / "x.dll"), "outside x.dll");
  EXPECT_FALSE(stdfs::exists(dir() / "x.dll"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LinkedEntryTest,
    ::testing::Values(
        LinkedEntry{"FolderLink", "files_to_update/linked", "linked/x.dll"},
        LinkedEntry{"DeeperFolderLink", "files_to_update/lib/linked", "lib/linked/x.dll"},
        LinkedEntry{"LinkByAnotherSpelling", "files_to_update/linked", "./LINKED\\x.dll. "},
        LinkedEntry{"SourceFolderItself", "files_to_update", "x.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
