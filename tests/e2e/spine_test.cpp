// The run from the command line to the moved files: switches, the run log, the update list and the
// moves, each case in a fresh installation folder.
#include <algorithm>
#include <optional>
#include <ostream>

#include "harness.h"

namespace e2e {
namespace {

// Builds the expected standard error text in full. The tests compare it by equality, so the
// spaces, the tab before each description and the order of the switches all count. The program
// name goes in as the caller gives it, folder included.
std::string usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -downgrade\n"
         "    \tDo downgrade\n"
         "  -update\n"
         "    \tDo update\n";
}

// The lines of a run that gets to the moves: the wait, the blocking check, one line per move, then
// `ending`.
std::vector<std::string> movingLog(const std::vector<std::string>& moved,
                                   const std::vector<std::string>& ending) {
  // A run writes these two lines before it reads the list, so runs that fail on the list or in the
  // check start with them too. With no entries and an empty `ending`, the result is just these two
  // lines.
  std::vector<std::string> log{kWaiting, kChecked};
  // The entry is logged in the list's own spelling, so `new\c.txt` keeps its backslash here, while
  // the tests may read the same file back as `new/c.txt`.
  for (const std::string& entry : moved) log.push_back(kMoved + entry);
  log.insert(log.end(), ending.begin(), ending.end());
  return log;
}

// The last four lines of a successful run, in the order they must appear. The whole log is
// compared by equality, so a run that did the same steps in another order would fail.
const std::vector<std::string> kFinished = {kAllMoved, kRemoved, kMarkerDeleted, kLaunched};

// Puts a line break after each entry, the last one included. An empty list gives an empty file,
// and an empty entry gives a blank line: {"a.dll", "", "b.dll"} becomes "a.dll\n\nb.dll\n".
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Base of the suites below. `staged` and `listed` are separate in `stage`, so a case can list a
// file that is not there, list one twice, or stage one that the list leaves out.
class SpineTest : public LauncherCase {
 protected:
  // A source folder holding `staged` (each file holding "new <entry>"), its list naming `listed`,
  // an empty .blocking_files and .need_reboot.
  void stage(const std::string& source, const std::vector<std::string>& staged,
             const std::vector<std::string>& listed) const {
    // The content repeats the entry as spelled, so a file read back after the run shows which
    // staged file landed there. For the entry `new\c.txt` the content is "new new\c.txt".
    for (const std::string& entry : staged) write(source + "/" + entry, "new " + entry);
    write(source + "/files", joinedLines(listed));
    write(".blocking_files", "");
    write(".need_reboot", "");
  }

  // The installation as it was before a run that must touch nothing but its own log.
  std::vector<std::string> treeWithLog() const {
    // Call this before the run, once everything else is in place. The run creates launcher.log
    // when it is absent, so the expected tree names it beforehand and can then be compared with
    // `tree()` by equality.
    std::vector<std::string> files = tree();
    // A log that is already there is not added a second time, since a doubled name would break the
    // comparison. An added one goes to the end, so the list is sorted again to match the order of
    // `tree()`.
    if (std::find(files.begin(), files.end(), "launcher.log") == files.end()) {
      files.push_back("launcher.log");
      std::sort(files.begin(), files.end());
    }
    return files;
  }
};

// ---- The command line ----------------------------------------------------------------------

struct ParserEnding {
  // Becomes the last part of the test's name through the lambda at the instantiation, so it must
  // be unique within the suite and hold nothing but characters that GoogleTest accepts in names.
  const char* name;
  const wchar_t* command_line;
  DWORD status;
  std::string standard_error;
  // When false, the run is given no standard error. The expected text must then be empty, while
  // the exit code is still the parser's.
  bool with_standard_error = true;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a parameter would be printed as a dump of its bytes. The other parameter types
// below have one for the same reason.
void PrintTo(const ParserEnding& ending, std::ostream* out) { *out << ending.name; }

class SpineParserEnding : public SpineTest, public ::testing::WithParamInterface<ParserEnding> {};

// Help and bad switches end at once on standard error: parser's status, empty log, nothing moved.
TEST_P(SpineParserEnding, EndsOnStandardErrorTouchingNothing) {
  // A complete update is waiting, so a run that went on after the parser's message would move
  // a.dll and change the tree.
  stageUpdate("files_to_update", {"a.dll"});
  // The snapshot includes launcher.log, and the tree must equal it after the run. The log file
  // must therefore exist even when the parser ends the run, though it holds no line.
  const std::vector<std::string> before = treeWithLog();

  const RunResult result = run(GetParam().command_line, GetParam().with_standard_error);

  EXPECT_EQ(result.exit_code, GetParam().status);
  EXPECT_EQ(result.standard_error, GetParam().standard_error);
  EXPECT_TRUE(result.log.empty());
  EXPECT_EQ(tree(), before);
}

// The switch is reported with a single dash however it was typed, so `-force` and `--force` share
// this text.
const std::string kUndefinedForce =
    "flag provided but not defined: -force\n" + usage("launcher.exe");

// Help ends with status 0 and a bad switch with 2, even after a valid `-update`, so the whole line
// is parsed before any operation starts. The program name is shown as typed but without its
// quotes. In the escaped quote case the command line holds `a\"b`, which stands for the value a"b;
// the message quotes that value and escapes it again. Bad syntax such as `---update` is echoed
// with all its dashes, unlike an undefined switch.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SpineParserEnding,
    ::testing::Values(
        ParserEnding{"ShortHelp", L"launcher.exe -h", 0, usage("launcher.exe")},
        ParserEnding{"Help", L"launcher.exe -help", 0, usage("launcher.exe")},
        ParserEnding{"HelpWithTwoDashes", L"launcher.exe --help", 0, usage("launcher.exe")},
        ParserEnding{"HelpAfterTheUpdateSwitch", L"launcher.exe -update -h", 0,
                     usage("launcher.exe")},
        ParserEnding{"ProgramNameQuotedWithASpace", L"\"C:\\some dir\\launcher.exe\" -help", 0,
                     usage("C:\\some dir\\launcher.exe")},
        ParserEnding{"ProgramNameWithBackslashes", L"C:\\tools\\launcher.exe --h", 0,
                     usage("C:\\tools\\launcher.exe")},
        ParserEnding{"UndefinedSwitch", L"launcher.exe -force", 2, kUndefinedForce},
        ParserEnding{"UndefinedSwitchWithTwoDashes", L"launcher.exe --force", 2, kUndefinedForce},
        ParserEnding{"UndefinedSwitchAfterTheUpdateSwitch", L"launcher.exe -update -force", 2,
                     kUndefinedForce},
        ParserEnding{"UndefinedSwitchWithoutStandardError", L"launcher.exe -force", 2, "", false},
        ParserEnding{"SwitchNamesAreCaseSensitive", L"launcher.exe -Update", 2,
                     "flag provided but not defined: -Update\n" + usage("launcher.exe")},
        ParserEnding{
            "BadTruthValue", L"launcher.exe -update=maybe", 2,
            "invalid boolean value \"maybe\" for -update: parse error\n" + usage("launcher.exe")},
        ParserEnding{
            "EmptyTruthValue", L"launcher.exe -downgrade=", 2,
            "invalid boolean value \"\" for -downgrade: parse error\n" + usage("launcher.exe")},
        ParserEnding{
            "TruthValueWithAnEscapedQuote", L"launcher.exe -update=a\\\"b", 2,
            "invalid boolean value \"a\\\"b\" for -update: parse error\n" + usage("launcher.exe")},
        ParserEnding{"ThreeDashes", L"launcher.exe ---update", 2,
                     "bad flag syntax: ---update\n" + usage("launcher.exe")},
        ParserEnding{"EmptyNameWithAValue", L"launcher.exe -=true", 2,
                     "bad flag syntax: -=true\n" + usage("launcher.exe")}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoOperation {
  const char* name;
  const wchar_t* command_line;
};

void PrintTo(const NoOperation& line, std::ostream* out) { *out << line.name; }

// Unlike the parser's endings, these command lines are well formed, so the message goes to the log
// and standard error stays empty.
class SpineNoOperation : public SpineTest, public ::testing::WithParamInterface<NoOperation> {};

// A command line that selects neither operation ends with the one fatal line, touching nothing.
TEST_P(SpineNoOperation, EndsWithUnknownOperationTouchingNothing) {
  // Both source folders are filled, so whichever operation was started by mistake would show up as
  // a change in the tree.
  stageUpdate("files_to_update", {"a.dll"});
  stageUpdate("backup", {"b.dll"});
  const std::vector<std::string> before = treeWithLog();

  const RunResult result = run(GetParam().command_line);

  // The code is 1, as for other failed runs, and not the 2 that the parser gives for a bad switch.
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, std::vector<std::string>{"Uknown update operation"});
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(tree(), before);
}

// Parsing stops at the first word that is not a switch, at a lone dash and after a double dash, so
// an operation named later on the line does not count. When a switch is repeated the last value
// holds: `-downgrade` sets true, then `-downgrade=F` sets it back to false, and nothing is
// selected.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SpineNoOperation,
    ::testing::Values(NoOperation{"NoSwitch", L"launcher.exe"},
                      NoOperation{"WordWithoutDash", L"launcher.exe update"},
                      NoOperation{"BothSwitchesFalse", L"launcher.exe -update=false -downgrade=0"},
                      NoOperation{"LastValueCounts", L"launcher.exe -downgrade -downgrade=F"},
                      NoOperation{"SwitchAfterALoneDash", L"launcher.exe - -update"},
                      NoOperation{"SwitchAfterADoubleDash", L"launcher.exe -- -downgrade"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OperationChoice {
  const char* name;
  const wchar_t* command_line;
  // Picks the expected source folder: `backup` when true, `files_to_update` when false.
  bool downgrade;
};

void PrintTo(const OperationChoice& choice, std::ostream* out) { *out << choice.name; }

class SpineOperationChoice : public SpineTest,
                             public ::testing::WithParamInterface<OperationChoice> {};

// The switches pick the source folder; the other folder is left as it was.
TEST_P(SpineOperationChoice, MovesFromTheChosenSourceFolderOnly) {
  // The two folders hold files of different names, so the moved file shows which folder was used
  // and the other must be missing from the installation.
  stageUpdate("files_to_update", {"from_update.dll"});
  stageUpdate("backup", {"from_backup.dll"});
  // These runs go through to the launch at the end, so there must be a manager program to start.
  installStandInManager();
  const std::string chosen = GetParam().downgrade ? "backup" : "files_to_update";
  const std::string other = GetParam().downgrade ? "files_to_update" : "backup";
  const std::string moved = GetParam().downgrade ? "from_backup.dll" : "from_update.dll";
  const std::string kept = GetParam().downgrade ? "from_update.dll" : "from_backup.dll";

  const RunResult result = run(GetParam().command_line);

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, movingLog({moved}, kFinished));
  EXPECT_EQ(read(moved), "new " + moved);
  EXPECT_FALSE(exists(chosen));
  EXPECT_FALSE(exists(kept));
  // The folder that was not chosen keeps both its staged file and its list, so it could still
  // serve a later run.
  EXPECT_EQ(read(other + "/" + kept), "new " + kept);
  EXPECT_EQ(read(other + "/files"), kept + "\n");
}

// Downgrade wins when both switches are true, in either order, and `-downgrade=false` leaves the
// choice to `-update`. In `-update false` the switch stands alone and means true; `false` is then
// a plain word that ends the parsing, so the update still runs.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SpineOperationChoice,
    ::testing::Values(
        OperationChoice{"Update", L"launcher.exe -update", false},
        OperationChoice{"UpdateWithTwoDashesAndAValue", L"launcher.exe --update=true", false},
        OperationChoice{"Downgrade", L"launcher.exe -downgrade", true},
        OperationChoice{"BothSwitchesMeanDowngrade", L"launcher.exe -update -downgrade", true},
        OperationChoice{"BothSwitchesInEitherOrder", L"launcher.exe --downgrade=T -update", true},
        OperationChoice{"DowngradeSetFalse", L"launcher.exe -downgrade=false -update", false},
        OperationChoice{"ValueAsASeparateWordIsNoValue", L"launcher.exe -update false", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Moving the listed files ---------------------------------------------------------------

struct Operation {
  const char* name;
  const wchar_t* command_line;
  // The source folder the command line leads to. The same files are staged there for both
  // operations, so update and downgrade are held to the same rules.
  const char* source;
};

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

class SpineMoves : public SpineTest, public ::testing::WithParamInterface<Operation> {};

// Listed files reach their places with either separator; unlisted ones go with the source folder.
TEST_P(SpineMoves, MovesEveryListedFileAndOnlyThose) {
  const std::string source = GetParam().source;
  // The entries mix both separators and cover folders that must be created, a folder that exists
  // already and a path with `..` that stays inside the installation. The last one,
  // `inner/../f.dll`, names plain f.dll.
  const std::vector<std::string> entries = {"a.dll",          "sub/deep/b.txt",
                                            "new\\c.txt",     "mixed\\level/d.dat",
                                            "present\\e.cfg", "inner/../f.dll"};
  stage(source, {"a.dll", "sub/deep/b.txt", "new\\c.txt", "mixed\\level/d.dat", "present\\e.cfg"},
        entries);
  // Staged apart from the others because its place differs from its spelling in the list. Passing
  // the entry to `stage` would also have given it the content "new inner/../f.dll".
  write(source + "/f.dll", "new f.dll");
  write(source + "/unlisted.txt", "not listed");
  write(source + "/unlisted/g.dll", "not listed");
  // An older file at the destination must be replaced by the move, not make it fail.
  write("a.dll", "old a.dll");
  // The folder `present` exists before the run, and a file in it that the list does not name must
  // survive the move of e.cfg into it.
  write("present/kept.txt", "kept");
  installStandInManager();

  const RunResult result = run(GetParam().command_line);

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.log, movingLog(entries, kFinished));
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("sub/deep/b.txt"), "new sub/deep/b.txt");
  EXPECT_EQ(read("new/c.txt"), "new new\\c.txt");
  EXPECT_EQ(read("mixed/level/d.dat"), "new mixed\\level/d.dat");
  EXPECT_EQ(read("present/e.cfg"), "new present\\e.cfg");
  EXPECT_EQ(read("f.dll"), "new f.dll");
  // The started manager is a process of its own and may write its record after the launcher has
  // ended. The record is part of the tree compared next, so the test waits for it and stops here
  // if it does not come.
  ASSERT_TRUE(waitForFile(at("manager_started.txt")));
  // The full listing also proves what is absent: the source folder with its unlisted files,
  // .need_reboot, and any folder named `inner`, which the entry with `..` passes through but must
  // not create. Folders are listed with a trailing slash.
  EXPECT_EQ(tree(), sorted({".blocking_files", "a.dll", kManagerProgram, "f.dll", "launcher.log",
                            "manager_started.txt", "mixed/", "mixed/level/", "mixed/level/d.dat",
                            "new/", "new/c.txt", "present/", "present/e.cfg", "present/kept.txt",
                            "sub/", "sub/deep/", "sub/deep/b.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SpineMoves,
    ::testing::Values(Operation{"Update", L"launcher.exe -update", "files_to_update"},
                      Operation{"Downgrade", L"launcher.exe -downgrade", "backup"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list moves nothing and the run still finishes.
TEST_F(SpineTest, EmptyListMovesNothingAndFinishes) {
  // One file is staged but the list is empty. The file must not reach the installation, and it
  // goes when the finished run removes the source folder.
  stage("files_to_update", {"a.dll"}, {});
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, movingLog({}, kFinished));
  EXPECT_FALSE(exists("a.dll"));
  EXPECT_FALSE(exists("files_to_update"));
}

// A run that stops at one entry of the update list. Files are named as in the list.
struct MoveFailure {
  // The fields after the name have defaults, so each case names just those that matter to it.
  // Designated initializers must follow the order of declaration, so a new field has to be placed
  // with that in mind.
  const char* name;
  std::vector<std::string> listed = {};
  std::vector<std::string> staged = {};     // in the source folder, holding "new <name>"
  std::vector<std::string> installed = {};  // in the installation beforehand, holding "old <name>"
  // The file inside keeps the folder from being empty and lets the test check that the failed move
  // left its content alone.
  std::string folder = {};                  // an installation folder beforehand, with keep.txt
  std::string held = {};                    // an installed file held open without sharing
  // These must be the first entries of `listed`, in the same order, because they are compared with
  // the log lines before the fatal one.
  std::vector<std::string> moved = {};      // entries moved before the failure
  std::string failure = {};                 // the fatal line up to the system's message
  // More than one code is allowed where the system may refuse the same move for different reasons;
  // the last line must match the message of one of them.
  std::vector<DWORD> codes = {};            // the errors the system may give
  std::string placeholder = {};             // an empty file left at the destination
};

void PrintTo(const MoveFailure& failure, std::ostream* out) { *out << failure.name; }

class SpineMoveFailure : public SpineTest, public ::testing::WithParamInterface<MoveFailure> {};

// A failing entry ends the run with its error; earlier moves stay, later entries are not moved.
TEST_P(SpineMoveFailure, EndsAtTheFailingEntryKeepingEarlierMoves) {
  const MoveFailure& c = GetParam();
  stage("files_to_update", c.staged, c.listed);
  for (const std::string& file : c.installed) write(file, "old " + file);
  if (!c.folder.empty()) write(c.folder + "/keep.txt", "kept");
  installStandInManager();

  // Declared empty, so that the file is held just in the cases that ask for it, and from before
  // the run until after it.
  std::optional<HeldFile> holder;
  if (!c.held.empty()) holder.emplace(at(c.held), "none");
  const RunResult result = runUpdate();
  // The file must be released before the checks below: while it is held without sharing, the test
  // could not read it back either.
  holder.reset();

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.standard_error, "");
  // Stops the test on an empty log, where `back()` and `end() - 1` would be undefined.
  ASSERT_FALSE(result.log.empty());
  const std::string last = result.log.back();
  // All lines but the last must be the usual start plus one line per earlier move. For
  // `LaterEntryFailsAfterEarlierMoves` that is the wait, the check and the move of a.dll, and the
  // line left over is the failure of b.dll.
  EXPECT_EQ(std::vector<std::string>(result.log.begin(), result.log.end() - 1),
            movingLog(c.moved, {}));
  EXPECT_TRUE(std::any_of(c.codes.begin(), c.codes.end(), [&](DWORD code) {
    return last == c.failure + systemMessage(code);
  })) << last;

  for (const std::string& entry : c.moved) EXPECT_EQ(read(entry), "new " + entry);
  for (const std::string& entry : c.staged) {
    // Moved entries have left the source folder and were checked above. The others, the failing
    // one included, must still lie there with their content.
    if (std::find(c.moved.begin(), c.moved.end(), entry) != c.moved.end()) continue;
    EXPECT_EQ(read("files_to_update/" + entry), "new " + entry);
  }
  // The old file at a destination must survive a failed move, so a failure does not cost the
  // installation the version it had.
  for (const std::string& file : c.installed) EXPECT_EQ(read(file), "old " + file);
  if (!c.folder.empty()) {
    EXPECT_EQ(read(c.folder + "/keep.txt"), "kept");
  }
  if (!c.placeholder.empty()) {
    EXPECT_TRUE(exists(c.placeholder));
    EXPECT_EQ(read(c.placeholder), "");
  }
  // The list and the marker stay because the run stopped before its finishing steps, and for the
  // same reason no manager is started.
  EXPECT_TRUE(exists("files_to_update/files"));
  EXPECT_TRUE(exists(".need_reboot"));
  EXPECT_FALSE(exists("manager_started.txt"));
}

// These obstacles lie in the installation, not in the source folder, so the check before the first
// move does not catch them and a.dll is moved before b.dll fails. The two `blocker` cases differ
// in their separator. With slashes the failure comes from creating the folder and names
// `blocker/sub`; with a backslash it comes from opening the destination and names the whole entry.
INSTANTIATE_TEST_SUITE_P(
    Moves, SpineMoveFailure,
    ::testing::Values(
        MoveFailure{.name = "LaterEntryFailsAfterEarlierMoves",
                    .listed = {"a.dll", "b.dll"},
                    .staged = {"a.dll", "b.dll"},
                    .folder = "b.dll",
                    .moved = {"a.dll"},
                    .failure = "Moving Failed:  rename files_to_update\\b.dll b.dll: ",
                    .codes = {ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS}},
        MoveFailure{.name = "DestinationIsAFolder",
                    .listed = {"a.dll"},
                    .staged = {"a.dll"},
                    .folder = "a.dll",
                    .failure = "Moving Failed:  rename files_to_update\\a.dll a.dll: ",
                    .codes = {ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS}},
        MoveFailure{.name = "DestinationHeldWithoutSharing",
                    .listed = {"a.dll"},
                    .staged = {"a.dll"},
                    .installed = {"a.dll"},
                    .held = "a.dll",
                    .failure = "Moving Failed:  rename files_to_update\\a.dll a.dll: ",
                    .codes = {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
        MoveFailure{.name = "FolderLevelIsAFile",
                    .listed = {"blocker/sub/x.txt"},
                    .staged = {"blocker/sub/x.txt"},
                    .installed = {"blocker"},
                    .failure = "mkdir blocker/sub: ",
                    .codes = {ERROR_PATH_NOT_FOUND}},
        MoveFailure{.name = "PlaceholderUnderAFile",
                    .listed = {"blocker\\x.txt"},
                    .staged = {"blocker\\x.txt"},
                    .installed = {"blocker"},
                    .failure = "open blocker\\x.txt: ",
                    .codes = {ERROR_PATH_NOT_FOUND}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The check before the first move -------------------------------------------------------

// An entry that could not be moved, found before anything is created or moved.
struct UnmovableEntry {
  const char* name;
  std::vector<std::string> listed;
  std::vector<std::string> staged;  // in the source folder, holding "new <name>"
  // Empty folders to create in the source folder. `stage` writes files, so it cannot produce a
  // folder with nothing in it.
  std::vector<std::string> staged_folders = {};
  std::string failure;  // the last line up to the system's message
  // With 0 no system message is added, as in the folder cases, whose text ends in "is a
  // directory".
  DWORD code = 0;       // the system's message that ends it, 0 for a fixed text in `failure`
};

void PrintTo(const UnmovableEntry& entry, std::ostream* out) { *out << entry.name; }

class SpineUnmovableEntry : public SpineTest,
                            public ::testing::WithParamInterface<UnmovableEntry> {};

// The first entry in list order that could not be moved ends the run before anything is touched:
// the installation, the staged files, their list and the marker stay as they were.
TEST_P(SpineUnmovableEntry, EndsTheRunBeforeAnythingIsTouched) {
  const UnmovableEntry& c = GetParam();
  stage("files_to_update", c.staged, c.listed);
  // Comes after `stage`, which fills the source folder these are created in.
  for (const std::string& folder : c.staged_folders) makeFolder("files_to_update/" + folder);
  write("installed.dll", "old installed.dll");
  installStandInManager();
  // Taken after the setup is complete, the manager program included, so that any difference
  // afterwards is the work of the run.
  const std::vector<std::string> before = treeWithLog();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  // No move is logged even where a.dll stands first in the list and could be moved, which shows
  // that the whole list is checked before the first move.
  EXPECT_EQ(result.log, movingLog({}, {c.failure + (c.code ? systemMessage(c.code) : "")}));
  EXPECT_EQ(tree(), before);
  // The tree compares names alone, so the contents are read back as well, here and for the
  // installed file and the list below.
  for (const std::string& entry : c.staged) {
    EXPECT_EQ(read("files_to_update/" + entry), "new " + entry);
  }
  EXPECT_EQ(read("installed.dll"), "old installed.dll");
  EXPECT_EQ(read("files_to_update/files"), joinedLines(c.listed));
}

// A blank line counts as an entry and fails with an empty name. A repeated file is there when
// checked, but its first move would take it away, so the second listing gets the file-not-found
// error in advance. Repeats are found by the file meant, not the spelling: `./LIB\Core.DLL. ` is
// lib/core.dll, since Windows ignores case and the trailing dot and space. The message keeps the
// list's spelling, hence the two spaces after that name. With several bad entries the earliest
// counts: in a.dll, a.dll, x.dll it is the second a.dll.
INSTANTIATE_TEST_SUITE_P(
    Check, SpineUnmovableEntry,
    ::testing::Values(
        UnmovableEntry{.name = "EmptyEntry",
                       .listed = {"a.dll", "", "b.dll"},
                       .staged = {"a.dll", "b.dll"},
                       .failure = "open : ",
                       .code = ERROR_FILE_NOT_FOUND},
        UnmovableEntry{.name = "SourceMissing",
                       .listed = {"a.dll", "x.dll", "b.dll"},
                       .staged = {"a.dll", "b.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\x.dll x.dll: ",
                       .code = ERROR_FILE_NOT_FOUND},
        UnmovableEntry{.name = "StagedFolderOnTheWayMissing",
                       .listed = {"a.dll", "sub/x.dll"},
                       .staged = {"a.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\sub/x.dll sub/x.dll: ",
                       .code = ERROR_PATH_NOT_FOUND},
        UnmovableEntry{.name = "SourceIsAFolder",
                       .listed = {"a.dll", "plugins"},
                       .staged = {"a.dll", "plugins/p.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\plugins plugins: is a "
                                  "directory"},
        UnmovableEntry{.name = "EmptyStagedFolder",
                       .listed = {"a.dll", "empty"},
                       .staged = {"a.dll"},
                       .staged_folders = {"empty"},
                       .failure = "Moving Failed:  rename files_to_update\\empty empty: is a "
                                  "directory"},
        UnmovableEntry{.name = "EntryListedTwice",
                       .listed = {"a.dll", "b.dll", "a.dll"},
                       .staged = {"a.dll", "b.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\a.dll a.dll: ",
                       .code = ERROR_FILE_NOT_FOUND},
        UnmovableEntry{.name = "SameFileSpelledDifferently",
                       .listed = {"lib/core.dll", "./LIB\\Core.DLL. "},
                       .staged = {"lib/core.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\./LIB\\Core.DLL.  "
                                  "./LIB\\Core.DLL. : ",
                       .code = ERROR_FILE_NOT_FOUND},
        UnmovableEntry{.name = "SameFileThroughDotDot",
                       .listed = {"sub/../a.dll", "a.dll"},
                       .staged = {"a.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\a.dll a.dll: ",
                       .code = ERROR_FILE_NOT_FOUND},
        UnmovableEntry{.name = "FirstUnmovableInListOrderIsReported",
                       .listed = {"a.dll", "a.dll", "x.dll", ""},
                       .staged = {"a.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\a.dll a.dll: ",
                       .code = ERROR_FILE_NOT_FOUND},
        UnmovableEntry{.name = "MissingBeforeRepeated",
                       .listed = {"x.dll", "a.dll", "a.dll"},
                       .staged = {"a.dll"},
                       .failure = "Moving Failed:  rename files_to_update\\x.dll x.dll: ",
                       .code = ERROR_FILE_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that differ only in case beyond ASCII are one file to Windows, as are the ASCII ones.
TEST_F(SpineTest, EntriesDifferingInCaseBeyondAsciiNameOneFile) {
  // The names are given as UTF-8 bytes, so they do not depend on the encoding of this source file.
  // Each escape ends at the letter after it because `t` is not a hexadecimal digit.
  const std::string lower = "\xC3\xA9t\xC3\xA9.dll";  // été.dll
  const std::string upper = "\xC3\x89T\xC3\x89.DLL";  // ÉTÉ.DLL
  // One file is staged and both spellings are listed. The second is the repeat, so the expected
  // message names `upper`, though a file does answer to that name while the check runs.
  stage("files_to_update", {lower}, {lower, upper});

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, movingLog({}, {"Moving Failed:  rename files_to_update\\" + upper + " " +
                                       upper + ": " + systemMessage(ERROR_FILE_NOT_FOUND)}));
  // The first entry could have been moved by itself; the repeat after it must stop that too.
  EXPECT_FALSE(exists(lower));
}

// ---- Reading the update list ---------------------------------------------------------------

enum class ListDamage { kListMissing, kSourceFolderMissing, kListIsAFolder, kLineTooLong };

struct UnreadableList {
  const char* name;
  ListDamage damage;
  std::string error;  // the error's text up to the system's message
  // Also tells the two kinds of failure apart: a refused open ends in a system message, while a
  // line that is too long has a text complete in itself.
  DWORD code;         // the system's message that ends it, 0 for none
};

void PrintTo(const UnreadableList& list, std::ostream* out) { *out << list.name; }

class SpineUnreadableList : public SpineTest,
                            public ::testing::WithParamInterface<UnreadableList> {};

// An unreadable update list ends the run with nothing moved, even entries before a long line.
TEST_P(SpineUnreadableList, EndsTheRunWithNothingMoved) {
  // Each branch first stages an ordinary update and then spoils one thing, so the failure can come
  // from nothing else.
  switch (GetParam().damage) {
    case ListDamage::kListMissing:
      stageUpdate("files_to_update", {"a.dll"});
      stdfs::remove(at("files_to_update/files"));
      break;
    case ListDamage::kSourceFolderMissing:
      stageUpdate("files_to_update", {});
      // With the folder gone as well, the same open must report a missing path instead of a
      // missing file.
      stdfs::remove_all(at("files_to_update"));
      break;
    case ListDamage::kListIsAFolder:
      stage("files_to_update", {"a.dll"}, {});
      // The list file has to go first, because a folder cannot be created under a name that a file
      // holds.
      stdfs::remove(at("files_to_update/files"));
      makeFolder("files_to_update/files");
      break;
    case ListDamage::kLineTooLong:
      // At 65536 bytes the line is one over the 65535 that the message allows. The valid a.dll
      // stands before it, so moving entries while still reading the list would show in the tree.
      stage("files_to_update", {"a.dll"}, {"a.dll", std::string(65536, 'x')});
      break;
  }
  const std::vector<std::string> before = treeWithLog();

  const RunResult result = runUpdate();

  const std::string message = GetParam().code == 0 ? "" : systemMessage(GetParam().code);
  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, movingLog({}, {kListFailed + GetParam().error + message}));
  EXPECT_EQ(tree(), before);
}

// The first three cases share the text before the colon and differ in the system's message alone,
// which is what tells a missing list, a missing folder and a folder in the list's place apart.
INSTANTIATE_TEST_SUITE_P(
    Lists, SpineUnreadableList,
    ::testing::Values(UnreadableList{"ListMissing", ListDamage::kListMissing,
                                     "open files_to_update\\files: ", ERROR_FILE_NOT_FOUND},
                      UnreadableList{"SourceFolderMissing", ListDamage::kSourceFolderMissing,
                                     "open files_to_update\\files: ", ERROR_PATH_NOT_FOUND},
                      UnreadableList{"ListIsAFolder", ListDamage::kListIsAFolder,
                                     "open files_to_update\\files: ", ERROR_ACCESS_DENIED},
                      UnreadableList{
                          "LineOf65536Bytes", ListDamage::kLineTooLong,
                          "read files_to_update\\files: line too long (over 65535 bytes)", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnsafeEntry {
  const char* name;
  std::string entry;
  // Set for entries with a root or a drive, which could land where the listing of the case folder
  // would not show them. Left empty where that listing is enough or no file elsewhere is expected.
  std::string reaches = {};  // where it would land outside the case folder, if anywhere else
};

void PrintTo(const UnsafeEntry& unsafe, std::ostream* out) { *out << unsafe.name; }

class SpineUnsafeEntry : public SpineTest, public ::testing::WithParamInterface<UnsafeEntry> {};

// An entry reaching outside the installation refuses the whole list before anything is moved.
TEST_P(SpineUnsafeEntry, RefusesTheListBeforeAnyMove) {
  // Puts the installation one level below the case folder, so a file that escapes through a single
  // `..` lands where the test can see it and is not mixed up with other files.
  useInstallationFolder("installation");
  const std::string& entry = GetParam().entry;
  // The entry under test is listed but not staged, since writing it could itself reach outside the
  // installation. It stands between two good entries, so neither an earlier nor a later one may be
  // moved.
  stage("files_to_update", {"safe.dll", "later.dll"}, {"safe.dll", entry, "later.dll"});
  const std::vector<std::string> before = treeWithLog();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  // The entry is quoted as it stands in the list: its backslashes are not doubled, unlike the
  // escaping in the parser's messages.
  EXPECT_EQ(result.log, movingLog({}, {kListFailed + "unsafe path \"" + entry + "\""}));
  EXPECT_EQ(tree(), before);
  std::vector<std::string> around;
  // The parent must hold the installation folder and nothing else, which catches evil.dll written
  // one level up.
  for (const auto& found : stdfs::directory_iterator(dir().parent_path())) {
    around.push_back(utf8(found.path().filename()));
  }
  EXPECT_EQ(around, std::vector<std::string>{"installation"});
  if (!GetParam().reaches.empty()) {
    // Joining with an absolute path gives that path and drops `dir()`. For a path that is rooted
    // but has no drive, the drive of `dir()` is kept, which is where Windows would put such a
    // file.
    const stdfs::path outside = dir() / pathOf(GetParam().reaches);
    EXPECT_FALSE(stdfs::exists(outside)) << utf8(outside);
    std::error_code ignored;
    // Removes a file that did escape, so that it cannot make later runs fail as well. The error
    // code overload keeps a refused removal from throwing.
    stdfs::remove(outside, ignored);
  }
}

// What counts is where the path ends up, not whether it contains `..`. `a/../../evil.dll` goes one
// down and two up, and `a\b\..\..\..\evil.dll` two down and three up, so both end one level above
// the top; `sub/../a.dll` in the check's cases stays inside and is accepted. `c:name` has no slash
// after the drive, yet it depends on that drive's current folder, so it is refused too.
// `file.txt:stream` names a data stream inside a file.
INSTANTIATE_TEST_SUITE_P(
    Lists, SpineUnsafeEntry,
    ::testing::Values(
        UnsafeEntry{"ParentWithBackslash", "..\\evil.dll"},
        UnsafeEntry{"ParentWithSlash", "../evil.dll"},
        UnsafeEntry{"ClimbPastTheTop", "a/../../evil.dll"},
        UnsafeEntry{"DeepClimbWithBackslashes", "a\\b\\..\\..\\..\\evil.dll"},
        UnsafeEntry{"ParentAlone", ".."},
        UnsafeEntry{"RootedWithSlash", "/spine_rooted_slash.dll", "/spine_rooted_slash.dll"},
        UnsafeEntry{"RootedWithBackslash", "\\spine_rooted_backslash.dll",
                    "\\spine_rooted_backslash.dll"},
        UnsafeEntry{"UncShare", "\\\\server\\share\\evil.dll"},
        UnsafeEntry{"DevicePath", "\\\\.\\C:\\spine_device.dll", "C:\\spine_device.dll"},
        UnsafeEntry{"DriveAbsolute", "C:\\spine_drive.dll", "C:\\spine_drive.dll"},
        UnsafeEntry{"DriveRelative", "c:spine_drive_relative.dll", "C:\\spine_drive_relative.dll"},
        UnsafeEntry{"AlternateDataStream", "file.txt:stream"}),
    [](const auto& info) { return std::string(info.param.name); });

// Has the shape of a real log line: a stamp of 20 characters, the space after it included, and
// then the text. The stamp does not appear in `RunResult::log`, where this line reads "an earlier
// run".
const std::string kEarlierLine = "2020/01/02 03:04:05 an earlier run\n";

// ---- The run log ---------------------------------------------------------------------------

// Each run appends its lines after those already in the log.
TEST_F(SpineTest, RunsAppendToTheLog) {
  write("launcher.log", kEarlierLine);

  // A run without a switch writes exactly one line and changes nothing else, so the log's growth
  // is easy to follow.
  const RunResult first = run(L"launcher.exe");
  const RunResult result = run(L"launcher.exe");

  EXPECT_EQ(first.exit_code, 1u) << first.standard_error;
  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  // `log` covers the whole file and not just the last run, so the second result holds the earlier
  // line and one line from each run.
  EXPECT_EQ(result.log, (std::vector<std::string>{"an earlier run", "Uknown update operation",
                                                  "Uknown update operation"}));
  // The old line must also survive byte for byte, stamp included, which the comparison above
  // cannot show.
  EXPECT_TRUE(read("launcher.log").starts_with(kEarlierLine));
}

enum class LogBlocker { kHeldWithoutSharing, kHeldForReadingOnly, kFolder };

struct UnopenableLog {
  const char* name;
  LogBlocker blocker;
  bool with_standard_error;
  // The reason expected on standard error. In the cases without standard error it is not compared,
  // as there is nowhere to read it.
  DWORD code;
};

void PrintTo(const UnopenableLog& log, std::ostream* out) { *out << log.name; }

class SpineUnopenableLog : public SpineTest, public ::testing::WithParamInterface<UnopenableLog> {};

// An unopenable log ends the run at once, the reason on standard error (if any), nothing moved.
TEST_P(SpineUnopenableLog, EndsAtOnceWithTheReasonOnStandardError) {
  const UnopenableLog& c = GetParam();
  stageUpdate("files_to_update", {"a.dll"});
  installStandInManager();
  if (c.blocker == LogBlocker::kFolder) {
    makeFolder("launcher.log");
  } else {
    write("launcher.log", kEarlierLine);
  }
  // Uses `tree()` and not `treeWithLog()`, because launcher.log is already there. As a folder it
  // is listed with a trailing slash, so `treeWithLog()` would not find it and would add a file
  // that does not exist.
  const std::vector<std::string> before = tree();

  std::optional<HeldFile> holder;
  if (c.blocker == LogBlocker::kHeldWithoutSharing) holder.emplace(at("launcher.log"), "none");
  // Sharing for reading lets others read the file but not write to it, and the launcher must open
  // its log for writing.
  if (c.blocker == LogBlocker::kHeldForReadingOnly) holder.emplace(at("launcher.log"), "read");
  const RunResult result = run(L"launcher.exe -update", c.with_standard_error);
  // Released before the checks, because the log's content is read back below.
  holder.reset();

  EXPECT_EQ(result.exit_code, 1u);
  if (c.with_standard_error) {
    EXPECT_TRUE(hasLogPrefix(result.standard_error)) << result.standard_error;
    // Skips the 20 characters of the stamp and compares the rest. The minimum keeps `substr` from
    // throwing when the text is shorter, so such a case fails with a readable difference.
    EXPECT_EQ(result.standard_error.substr(std::min<size_t>(20, result.standard_error.size())),
              "Error opening file: open launcher.log: " + systemMessage(c.code) + "\n");
  }
  EXPECT_EQ(tree(), before);
  // A folder has no content to compare; the tree check above covers it.
  if (c.blocker != LogBlocker::kFolder) {
    EXPECT_EQ(read("launcher.log"), kEarlierLine);
  }
}

// Both ways of holding the file give a sharing violation, while a folder in its place gives access
// denied. The cases without standard error show that the run still ends with code 1 and moves
// nothing when it cannot report the reason.
INSTANTIATE_TEST_SUITE_P(
    RunLog, SpineUnopenableLog,
    ::testing::Values(
        UnopenableLog{"HeldWithoutSharing", LogBlocker::kHeldWithoutSharing, true,
                      ERROR_SHARING_VIOLATION},
        UnopenableLog{"HeldWithoutSharingNoStandardError", LogBlocker::kHeldWithoutSharing, false,
                      ERROR_SHARING_VIOLATION},
        UnopenableLog{"HeldForReadingOnly", LogBlocker::kHeldForReadingOnly, true,
                      ERROR_SHARING_VIOLATION},
        UnopenableLog{"Folder", LogBlocker::kFolder, true, ERROR_ACCESS_DENIED},
        UnopenableLog{"FolderNoStandardError", LogBlocker::kFolder, false, ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
