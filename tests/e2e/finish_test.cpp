// The end of a run: the source folder and the reboot marker removed, the manager started again.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "harness.h"

#include <winioctl.h>

namespace e2e {
namespace {

std::string doubledBackslashes(const std::string& text) {
  std::string doubled;
  for (const char c : text) {
    doubled += c;
    if (c == '\\') doubled += c;
  }
  return doubled;
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under Wine: the Unix path of a Windows path.
std::wstring unixPath(const stdfs::path& path) {
  using ToUnix = char* (*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix_path = to_unix != nullptr ? to_unix(path.c_str()) : nullptr;
  const std::string found = unix_path != nullptr ? unix_path : "";
  HeapFree(GetProcessHeap(), 0, unix_path);
  return pathOf(found).wstring();
}

// Runs a Unix program under Wine and waits for its effect on `file` (Wine gives no sign when a
// Unix program ends).
void runUnixProgram(const std::wstring& command_line, const stdfs::path& file,
                    const std::string& what, bool until_gone) {
  startAndAwaitFile(
      {.name = utf8(command_line.substr(0, command_line.find(L' '))), .command_line = command_line},
      file, what, until_gone);
}

bool isReparsePoint(const stdfs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes `link` a junction to the folder `target` on Windows. Wine makes no links of its own, so
// there it is a Unix symbolic link, which Wine shows as a folder that is a reparse point.
void makeFolderLink(const stdfs::path& link, const stdfs::path& target) {
  if (underWine()) {
    runUnixProgram(L"/bin/ln -s \"" + unixPath(target) + L"\" \"" + unixPath(link.parent_path()) +
                       L"/" + link.filename().wstring() + L"\"",
                   link, "the link to a folder", false);
  } else {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      failCase("cannot make the folder of a junction: " + describeError(error));
    }
    const platform::UniqueFile folder(
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
      const DWORD error = GetLastError();
      failCase("cannot open the folder of a junction: " + describeError(error));
    }
    const std::wstring print = stdfs::absolute(target).make_preferred().wstring();
    const std::wstring substitute = L"\\??\\" + print;
    // The mount-point reparse buffer: tag, data length, reserved, four name offsets and lengths,
    // then both names, each followed by a NUL.
    std::vector<WORD> buffer(8 + substitute.size() + 1 + print.size() + 1);
    const WORD names_bytes = static_cast<WORD>((substitute.size() + print.size() + 2) * 2);
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    buffer[2] = static_cast<WORD>(8 + names_bytes);
    buffer[4] = 0;
    buffer[5] = static_cast<WORD>(substitute.size() * 2);
    buffer[6] = static_cast<WORD>((substitute.size() + 1) * 2);
    buffer[7] = static_cast<WORD>(print.size() * 2);
    std::copy(substitute.begin(), substitute.end(), buffer.begin() + 8);
    std::copy(print.begin(), print.end(), buffer.begin() + 8 + substitute.size() + 1);
    DWORD returned = 0;
    if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size() * 2), nullptr, 0, &returned, nullptr)) {
      const DWORD error = GetLastError();
      failCase("cannot make a junction: " + describeError(error));
    }
  }
  if (!isReparsePoint(link)) failCase("the link to a folder is not a reparse point");
}

// A link to a folder for as long as it lives. Under Wine only a Unix program can remove it, and a
// link left behind would keep the next run of the case from clearing its folder.
class FolderLink {
 public:
  FolderLink(stdfs::path link, const stdfs::path& target) : link_(std::move(link)) {
    makeFolderLink(link_, target);
  }
  ~FolderLink() {
    try {
      if (underWine() && isReparsePoint(link_)) {
        runUnixProgram(L"/bin/rm \"" + unixPath(link_) + L"\"", link_, "the link's removal", true);
      }
    } catch (const CaseFailure& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

 private:
  stdfs::path link_;
};

// A case whose update moves "a.dll" and "sub/b.dll", with the stand-in manager installed.
class FinishCase : public LauncherCase {
 protected:
  void stageTypicalUpdate() const {
    stageUpdate("files_to_update", {"a.dll", "sub/b.dll"});
    write("a.dll", "old a.dll");
    installStandInManager();
  }

  static std::vector<std::string> logUntilSourceRemoved() {
    return {kWaiting, kChecked, "Moved:  a.dll", "Moved:  sub/b.dll", kAllMoved, kRemoved};
  }

  static std::vector<std::string> successfulLog() {
    std::vector<std::string> log = logUntilSourceRemoved();
    log.insert(log.end(), {kMarkerDeleted, kLaunched});
    return log;
  }

  // The run ended at the removal with `failure` as its error's text or, without one, went on to the
  // end with the source folder gone.
  void expectRemovalEnding(const RunResult& result,
                           const std::optional<std::string>& failure) const {
    std::vector<std::string> log = logUntilSourceRemoved();
    if (failure) {
      EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
      log.back() = "Failed to delete temp directory:  " + *failure;
    } else {
      EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
      log.insert(log.end(), {kMarkerDeleted, kLaunched});
      EXPECT_FALSE(exists("files_to_update"));
    }
    EXPECT_EQ(result.log, log);
  }

  void expectUpdateInPlace() const {
    EXPECT_EQ(read("a.dll"), "new a.dll");
    EXPECT_EQ(read("sub/b.dll"), "new sub/b.dll");
  }

  // A path below the case folder as the system spells it: backslashes only.
  std::string nativePath(const std::string& relative = "") const {
    stdfs::path path = relative.empty() ? dir() : at(relative);
    return utf8(path.make_preferred());
  }

  // The command line that the launcher gives `program`: its full path, in quotes exactly when the
  // path holds a space.
  std::string managerCommandLine(const std::string& program = kManagerProgram) const {
    const std::string path = nativePath(program);
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
  }

  // The launcher has ended by then, so a manager it started would show within this wait.
  bool managerStartedWithinTwoSeconds() const { return waitForFile(at("manager_started.txt"), 2); }
};

class FinishTest : public FinishCase {};

// Unlisted files, a read-only file, nested and read-only folders and the list itself all go with
// the source folder; nothing outside it is touched.
TEST_F(FinishTest, SourceFolderIsRemovedWithEverythingInIt) {
  stageTypicalUpdate();
  write("user.cfg", "user settings");
  write("files_to_update/unlisted.txt", "never listed");
  write("files_to_update/readonly.dat", "read-only");
  setReadOnly("files_to_update/readonly.dat");
  write("files_to_update/sub/deeper/x.bin", "nested");
  write("files_to_update/locked/inside.txt", "in a read-only folder");
  setReadOnly("files_to_update/locked");
  makeFolder("files_to_update/empty");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  std::vector<std::string> log = logUntilSourceRemoved();
  log.insert(log.end(), {kMarkerDeleted, kLaunched});
  EXPECT_EQ(result.log, log);
  awaitFile(at("manager_started.txt"), "the manager's record");
  EXPECT_EQ(tree(), sorted({".blocking_files", "a.dll", kManagerProgram, "launcher.log",
                            "manager_started.txt", "sub/", "sub/b.dll", "user.cfg"}));
}

// An entry that cannot be removed does not stop the removal of the others; it is reported with
// two backslashes before its name, and the run ends before the marker and the relaunch.
TEST_F(FinishTest, RemovalGoesOnPastAnEntryInUseAndReportsIt) {
  stageTypicalUpdate();
  write("files_to_update/held.bin", "in use");
  write("files_to_update/unlisted.txt", "never listed");
  write("files_to_update/sub/deeper/x.bin", "nested");
  const HeldFile held(at("files_to_update/held.bin"), "readwrite");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  std::vector<std::string> log = logUntilSourceRemoved();
  log.back() = "Failed to delete temp directory:  remove files_to_update\\\\held.bin: " +
               systemMessage(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(result.log, log);
  expectUpdateInPlace();
  EXPECT_TRUE(exists("files_to_update/held.bin"));
  EXPECT_FALSE(exists("files_to_update/unlisted.txt"));
  EXPECT_FALSE(exists("files_to_update/sub"));
  EXPECT_FALSE(exists("files_to_update/files"));
  EXPECT_TRUE(exists(".need_reboot"));
  EXPECT_FALSE(managerStartedWithinTwoSeconds());
}

// A link to a folder inside the source folder is removed as a link, never followed: what it points
// to survives. Wine cannot remove a Unix link to a folder by either DeleteFileW or
// RemoveDirectoryW, so there the run reports the link and still leaves its target whole.
TEST_F(FinishTest, LinkToFolderIsNotFollowed) {
  stageTypicalUpdate();
  write("kept/keep.txt", "outside the source folder");
  write("files_to_update/unlisted.txt", "never listed");
  const FolderLink link(at("files_to_update/plugins"), at("kept"));

  const RunResult result = runUpdate();

  EXPECT_EQ(read("kept/keep.txt"), "outside the source folder");
  EXPECT_FALSE(exists("files_to_update/unlisted.txt"));
  expectUpdateInPlace();
  std::optional<std::string> failure;
  if (underWine()) {
    ASSERT_FALSE(RemoveDirectoryW(at("files_to_update/plugins").c_str()));
    const DWORD refused = GetLastError();
    failure = "remove files_to_update\\\\plugins: " + systemMessage(refused);
  }
  expectRemovalEnding(result, failure);
}

// Makes a chain of `levels` folders "d" below `top` with a file at the bottom, in extended form
// so that no path limit of the test's own stands in the way.
void makeDeepTree(const stdfs::path& top, size_t levels) {
  std::wstring path = L"\\\\?\\" + stdfs::absolute(top).make_preferred().wstring();
  for (size_t level = 0; level < levels; ++level) {
    path += L"\\d";
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      failCase("cannot make level " + std::to_string(level) + ": " + systemMessage(GetLastError()));
    }
  }
  const platform::UniqueFile bottom(CreateFileW((path + L"\\bottom.txt").c_str(), GENERIC_WRITE, 0,
                                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
  if (!bottom) failCase("cannot make the bottom file: " + systemMessage(GetLastError()));
}

// A staged tree far deeper than any staging is removed whole: the removal keeps a stack of its own,
// so its depth costs no stack of the thread. Under Wine each call on a path costs more with every
// level (1,000 levels take 13 s to make), so there the tree is 600 levels deep.
TEST_F(FinishTest, DeepStagedTreeIsRemovedWhole) {
  stageTypicalUpdate();
  const size_t levels = underWine() ? 600 : 4000;
  makeDeepTree(at("files_to_update"), levels);

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  EXPECT_FALSE(exists("files_to_update"));
}

// An installation whose path is long enough that the source folder and the paths in it reach the
// launcher's limit for the classic form (248 characters) and are listed and removed in the
// extended form, which the system takes as it stands, and that the manager's path is 249 and 257
// characters long, which CreateProcessW takes in the classic form. The installation stays within
// the limit of a current folder.
class DeepInstallationTest : public FinishCase, public ::testing::WithParamInterface<size_t> {};

TEST_P(DeepInstallationTest, IsUpdatedAndTheManagerStarted) {
  const size_t installation_length = GetParam();
  const size_t case_length = stdfs::absolute(dir()).wstring().size();
  if (case_length + 2 > installation_length) GTEST_SKIP() << "the case folder is deeper already";
  useInstallationFolder(std::string(installation_length - case_length - 1, 'i'));
  ASSERT_EQ(stdfs::absolute(dir()).wstring().size(), installation_length);
  stageTypicalUpdate();
  write("files_to_update/unlisted/deeper/c.txt", "not listed");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  EXPECT_FALSE(exists("files_to_update"));
  expectUpdateInPlace();
  if (result.log == successfulLog()) awaitFile(at("manager_started.txt"), "the manager's record");
}

INSTANTIATE_TEST_SUITE_P(InstallationPathLengths, DeepInstallationTest,
                         ::testing::Values(232u, 240u));

// A file that another program holds open with delete sharing, as a scanner does: with POSIX
// semantics its name goes at once and its folder with it. Wine offers no such delete (the call
// fails with ERROR_INVALID_PARAMETER), so there the launcher falls back to DeleteFileW, the file
// stays until the holder lets go and its folder cannot be removed.
TEST_F(FinishTest, FileHeldWithDeleteSharingLeavesWithItsFolderWherePosixDeleteIsOffered) {
  stageTypicalUpdate();
  write("files_to_update/scanned/sample.bin", "being scanned");
  std::unique_ptr<HeldFile> held =
      std::make_unique<HeldFile>(at("files_to_update/scanned/sample.bin"), "all");

  const RunResult result = runUpdate();
  held.reset();

  expectRemovalEnding(
      result, underWine() ? std::optional<std::string>("remove files_to_update\\\\scanned: " +
                                                       systemMessage(ERROR_DIR_NOT_EMPTY))
                          : std::nullopt);
  expectUpdateInPlace();
}

// The manager gets three separate handles on the null device and SYSTEMROOT.
TEST_F(FinishTest, ManagerGetsSeparateNullDeviceHandlesSystemRootAndDefaultErrorMode) {
  stageTypicalUpdate();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  std::map<std::string, std::string> record = managerRecord();
  EXPECT_EQ(record["stdin"], "char");
  EXPECT_EQ(record["stdout"], "char");
  EXPECT_EQ(record["stderr"], "char");
  EXPECT_EQ(record["separate_handles"], "yes");
  EXPECT_NE(record["SYSTEMROOT"], "(unset)");
  EXPECT_NE(record["SYSTEMROOT"], "");
  // The launcher hides every error dialog; the manager must not inherit that.
  EXPECT_EQ(record["error_mode"], "0");
}

// The running manager holds no handle on launcher.log: the file opens without any sharing.
TEST_F(FinishTest, ManagerDoesNotInheritTheLog) {
  stageTypicalUpdate();
  ManagerKeptRunning keep(dir());

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  Program manager = attachToProgram(kManagerProgram,
                                    static_cast<DWORD>(std::stoul(managerRecord()["process_id"])));
  ASSERT_FALSE(manager.hasEnded()) << "the manager must still run while the log is opened";
  {
    const platform::UniqueFile log(CreateFileW(at("launcher.log").c_str(), GENERIC_READ, 0, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = GetLastError();
    EXPECT_TRUE(log) << "launcher.log is still open: " << systemMessage(error);
  }
  keep.letEnd();
  EXPECT_EQ(manager.finish(), 0u);
}

// Of names that differ only in case, the manager sees the last one the launcher was given.
TEST_F(FinishTest, ManagerEnvironmentKeepsLastOfNamesDifferingInCase) {
  stageTypicalUpdate();
  std::vector<std::wstring> environment;
  const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(GetEnvironmentStringsW(),
                                                                           FreeEnvironmentStringsW);
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += wcslen(entry) + 1) {
    environment.emplace_back(entry);
  }
  environment.push_back(L"MIXED_CASE_NAME=first");
  environment.push_back(L"mixed_case_name=second");

  const RunResult result = run(L"launcher.exe -update", true, environment);

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  EXPECT_EQ(managerRecord()["MIXED_case_name"], "second");
}

// How the reboot marker is found decides the run's ending; the update and the source folder's
// removal are done before it in every case.
enum class Marker { kEmptyFolder, kReadOnlyFile, kMissing, kFolderWithContents };

struct MarkerCase {
  std::string name;
  Marker marker;
  DWORD code;  // 0: removed, the manager is started; else the error of the abort line
};
void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class MarkerTest : public FinishCase, public ::testing::WithParamInterface<MarkerCase> {
 protected:
  void prepareMarker(Marker marker) const {
    stdfs::remove(at(".need_reboot"));
    switch (marker) {
      case Marker::kEmptyFolder:
        makeFolder(".need_reboot");
        break;
      case Marker::kReadOnlyFile:
        write(".need_reboot", "");
        setReadOnly(".need_reboot");
        break;
      case Marker::kMissing:
        break;
      case Marker::kFolderWithContents:
        write(".need_reboot/stays.txt", "");
        break;
    }
  }
};

TEST_P(MarkerTest, DecidesHowRunEnds) {
  const MarkerCase& c = GetParam();
  stageTypicalUpdate();
  prepareMarker(c.marker);

  const RunResult result = runUpdate();

  std::vector<std::string> log = logUntilSourceRemoved();
  expectUpdateInPlace();
  EXPECT_FALSE(exists("files_to_update"));
  if (c.code == 0) {
    EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
    log.insert(log.end(), {kMarkerDeleted, kLaunched});
    EXPECT_EQ(result.log, log);
    EXPECT_FALSE(exists(".need_reboot"));
    awaitFile(at("manager_started.txt"), "the manager's record");
  } else {
    EXPECT_EQ(result.exit_code, 2u);
    const std::string abort_line =
        "Failed to delete reboot marker:  remove .need_reboot: " + systemMessage(c.code);
    log.push_back(abort_line);
    EXPECT_EQ(result.log, log);
    EXPECT_TRUE(hasLogPrefix(result.standard_error)) << result.standard_error;
    EXPECT_EQ(result.standard_error.substr(std::min<size_t>(20, result.standard_error.size())),
              abort_line + "\n");
    EXPECT_FALSE(managerStartedWithinTwoSeconds());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Finish, MarkerTest,
    ::testing::Values(MarkerCase{"EmptyFolderIsRemoved", Marker::kEmptyFolder, 0},
                      MarkerCase{"ReadOnlyFileIsRemoved", Marker::kReadOnlyFile, 0},
                      MarkerCase{"MissingAbortsWithNotFound", Marker::kMissing,
                                 ERROR_FILE_NOT_FOUND},
                      MarkerCase{"FolderWithContentsAbortsWithNotEmpty",
                                 Marker::kFolderWithContents, ERROR_DIR_NOT_EMPTY}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

// What stands at the manager's program.
enum class ManagerFile { kMissing, kNotAProgram, kFolder };

// The error number with which the system refuses to start a folder as a program.
DWORD startRefusal(const std::string& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring command_line = pathOf(folder).wstring();
  if (CreateProcessW(pathOf(folder).c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                     nullptr, nullptr, &startup, &started)) {
    failCase("a folder was started as a program");
  }
  return GetLastError();
}

// A manager that cannot be started ends the run with the start error alone, after the marker is
// gone. Only a manager file that the system does not find reads "file does not exist".
struct StartFailureCase {
  std::string name;
  ManagerFile manager;
  std::string (*line)(const std::string& manager_path);
};
void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class ManagerStartFailureTest : public FinishCase,
                                public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(ManagerStartFailureTest, EndsWithStartErrorAfterMarkerIsGone) {
  const StartFailureCase& c = GetParam();
  stageTypicalUpdate();
  stdfs::remove(at(kManagerProgram));
  if (c.manager == ManagerFile::kNotAProgram) write(kManagerProgram, "not a program");
  if (c.manager == ManagerFile::kFolder) makeFolder(kManagerProgram);

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  std::vector<std::string> log = logUntilSourceRemoved();
  log.insert(log.end(), {kMarkerDeleted, c.line(nativePath(kManagerProgram))});
  EXPECT_EQ(result.log, log);
  expectUpdateInPlace();
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".need_reboot"));
}

INSTANTIATE_TEST_SUITE_P(
    Finish, ManagerStartFailureTest,
    ::testing::Values(StartFailureCase{"Missing", ManagerFile::kMissing,
                                       [](const std::string& path) {
                                         return "exec: \"" + doubledBackslashes(path) +
                                                "\": file does not exist";
                                       }},
                      StartFailureCase{"NotAProgram", ManagerFile::kNotAProgram,
                                       [](const std::string& path) {
                                         return "fork/exec " + path + ": " +
                                                systemMessage(ERROR_BAD_EXE_FORMAT);
                                       }},
                      StartFailureCase{"Folder", ManagerFile::kFolder,
                                       [](const std::string& path) {
                                         return "fork/exec " + path + ": " +
                                                systemMessage(startRefusal(path));
                                       }}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

// The manager's command line is its full path alone, in quotes exactly when the path holds a
// space, and it runs in the installation folder.
struct InstallationCase {
  std::string name;
  std::string folder;
  bool quoted;  // for the folder; a program's name with a space is quoted in any folder
};
void PrintTo(const InstallationCase& c, std::ostream* out) { *out << c.name; }

class ManagerCommandLineTest : public FinishCase,
                               public ::testing::WithParamInterface<InstallationCase> {};

TEST_P(ManagerCommandLineTest, IsFullPathQuotedOnlyWithSpace) {
  const InstallationCase& c = GetParam();
  useInstallationFolder(c.folder);
  stageTypicalUpdate();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  const std::string manager = nativePath(kManagerProgram);
  std::map<std::string, std::string> record = managerRecord();
  const bool quoted = c.quoted || kManagerProgram.find(' ') != std::string::npos;
  EXPECT_EQ(record["command_line"], quoted ? "\"" + manager + "\"" : manager);
  EXPECT_EQ(record["current_folder"], nativePath());
}

INSTANTIATE_TEST_SUITE_P(
    Finish, ManagerCommandLineTest,
    ::testing::Values(InstallationCase{"PlainFolder", "BroxManager", false},
                      InstallationCase{"FolderWithSpace", "Brox Manager", true}),
    [](const ::testing::TestParamInfo<InstallationCase>& info) { return info.param.name; });

// A launcher built for another application (launcher_other_manager.exe, shipped as launcher.exe)
// starts that application's program, named by its build, and not the one of this build's name
// beside it; its log's lines are the same.
TEST_F(FinishCase, BuildWithAnotherProgramNameStartsThatProgram) {
  useLauncherAt("launcher.exe", "launcher_other_manager.exe");
  stageTypicalUpdate();
  installStandInManager(OTHER_MANAGER_PROGRAM);

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, successfulLog());
  EXPECT_EQ(managerRecord()["command_line"], managerCommandLine(OTHER_MANAGER_PROGRAM));
  EXPECT_EQ(managerStarts(), 1u);
}

// A whole update or downgrade as the manager hands it over: an installation with earlier files and
// an earlier log, a staged folder of a few dozen files in nested folders, among them a new manager
// executable, and busy-looking but free files in .blocking_files.
struct CompleteRunCase {
  std::string name;
  std::string source_folder;
  std::wstring command_line;
};
void PrintTo(const CompleteRunCase& c, std::ostream* out) { *out << c.name; }

class CompleteRunTest : public FinishCase, public ::testing::WithParamInterface<CompleteRunCase> {
 protected:
  static std::vector<std::string> entries() {
    return {kManagerProgram,
            "core.dll",
            "ui.dll",
            "net.dll",
            "crash_reporter.exe",
            "resources/icons/app.png",
            "resources/icons/tray.png",
            "resources/icons/warning.png",
            "resources/icons/error.png",
            "resources/icons/info.png",
            "resources/translations/en.qm",
            "resources/translations/de.qm",
            "resources/translations/fr.qm",
            "resources/translations/es.qm",
            "resources/translations/it.qm",
            "resources/translations/pl.qm",
            "resources/translations/ru.qm",
            "resources/translations/zh_CN.qm",
            "plugins/alpha/plugin.dll",
            "plugins/alpha/plugin.json",
            "plugins/beta/plugin.dll",
            "plugins/beta/plugin.json",
            "plugins/gamma/plugin.dll",
            "plugins/gamma/plugin.json",
            "plugins/gamma/assets/shader.bin",
            "data/defaults/settings.ini",
            "data/defaults/profiles/basic.json",
            "data/defaults/profiles/advanced.json",
            "docs/license.txt",
            "docs/changelog.txt"};
  }

  // Every entry, each folder above one ("a/"), and `others`, sorted as tree() lists them.
  static std::vector<std::string> withFolders(const std::vector<std::string>& files,
                                              const std::vector<std::string>& others) {
    std::set<std::string> all(others.begin(), others.end());
    for (const std::string& file : files) {
      all.insert(file);
      for (size_t slash = file.find('/'); slash != std::string::npos;
           slash = file.find('/', slash + 1)) {
        all.insert(file.substr(0, slash + 1));
      }
    }
    return {all.begin(), all.end()};
  }
};

// Every listed file is replaced or added, the new manager executable among them, the log shows
// each step after the earlier run's lines, nothing else is left behind and the new manager runs.
TEST_P(CompleteRunTest, ReplacesInstallationAndRelaunchesNewManager) {
  const CompleteRunCase& c = GetParam();
  const std::string earlier_log = "2024/05/01 10:00:00 Brox Manager has been launched\n";
  write("launcher.log", earlier_log);
  for (const char* old_file : {"core.dll", "ui.dll", "resources/icons/app.png",
                               "plugins/alpha/plugin.dll", "docs/license.txt"}) {
    write(old_file, std::string("old ") + old_file);
  }
  write(kManagerProgram, "old " + kManagerProgram + ": not a program, so it cannot be started");
  write("user.cfg", "user settings");
  write("logs/2024-05-01.log", "earlier manager log");
  stageUpdate(c.source_folder, entries());
  ASSERT_TRUE(CopyFileW((programFolder() / L"stand_in_manager.exe").c_str(),
                        at(c.source_folder + "/" + kManagerProgram).c_str(), FALSE));
  write(c.source_folder + "/staging_notes.txt", "not listed, not installed");
  write(c.source_folder + "/partial/download.tmp", "not listed, not installed");
  write(".blocking_files", kManagerProgram + "\ncore.dll\nui.dll\nplugins/alpha/plugin.dll\n");

  const RunResult result = run(c.command_line);

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  std::vector<std::string> log = {kLaunched, kWaiting, kChecked};
  for (const std::string& entry : entries()) log.push_back(kMoved + entry);
  log.insert(log.end(), {kAllMoved, kRemoved, kMarkerDeleted, kLaunched});
  EXPECT_EQ(result.log, log);
  EXPECT_TRUE(read("launcher.log").starts_with(earlier_log));

  EXPECT_EQ(managerRecord()["command_line"], managerCommandLine());
  EXPECT_EQ(read(kManagerProgram), readFile(programFolder() / L"stand_in_manager.exe"));
  for (const std::string& entry : entries()) {
    if (entry != kManagerProgram) {
      EXPECT_EQ(read(entry), "new " + entry);
    }
  }
  EXPECT_EQ(read("user.cfg"), "user settings");
  EXPECT_EQ(read("logs/2024-05-01.log"), "earlier manager log");
  EXPECT_EQ(tree(),
            withFolders(entries(), {".blocking_files", "launcher.log", "logs/",
                                    "logs/2024-05-01.log", "manager_started.txt", "user.cfg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Finish, CompleteRunTest,
    ::testing::Values(CompleteRunCase{"Update", "files_to_update", L"launcher.exe -update"},
                      CompleteRunCase{"Downgrade", "backup", L"launcher.exe -downgrade"}),
    [](const ::testing::TestParamInfo<CompleteRunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
