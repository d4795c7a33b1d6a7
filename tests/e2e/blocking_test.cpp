// The check that every file named in .blocking_files is free before anything is moved.
#include <algorithm>
#include <memory>
#include <optional>

#include "harness.h"

namespace e2e {
namespace {

// The stand-in manager, started in the case folder and kept running until this object goes:
// its executable is then in use the way a manager that has not yet exited holds it.
class RunningManager {
 public:
  explicit RunningManager(const stdfs::path& folder)
      : keep_(folder),
        manager_(startAndAwaitFile(
            {.name = kManagerProgram,
             .application = folder / pathOf(kManagerProgram),
             .command_line = L"\"" + (folder / pathOf(kManagerProgram)).wstring() + L"\"",
             .folder = folder},
            folder / L"manager_started.txt", "the running manager's record")) {}
  ~RunningManager() { keep_.letEnd(); }
  RunningManager(const RunningManager&) = delete;
  RunningManager& operator=(const RunningManager&) = delete;

 private:
  ManagerKeptRunning keep_;
  Program manager_;  // waited for, once let go, as this object goes
};

// What the case folder holds besides the hand-over, before the run.
enum class Before {
  kNothing,
  kBusyHeldForReading,  // busy.dll held by another process that shares reading only
  kManagerRunning,      // the manager's program running
  kFolder,              // plugins is a folder
  kReadOnly,            // locked.dll is read-only
};

struct BlockedCase {
  std::string name;
  std::optional<std::string> blocking_files;  // the list's contents; none: no list at all
  Before before;
  std::string line_start;  // the fatal line up to the system's message
  DWORD code;              // the error whose system message ends the line; 0: the line is complete
};
void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class BlockedEntryTest : public LauncherCase, public ::testing::WithParamInterface<BlockedCase> {
 protected:
  std::shared_ptr<void> prepare(Before before) const {
    switch (before) {
      case Before::kNothing:
        return nullptr;
      case Before::kBusyHeldForReading:
        write("busy.dll", "in use");
        return std::make_shared<HeldFile>(at("busy.dll"), "read");
      case Before::kManagerRunning:
        installStandInManager();
        return std::make_shared<RunningManager>(dir());
      case Before::kFolder:
        write("plugins/inside.dll", "a plugin");
        return nullptr;
      case Before::kReadOnly:
        write("locked.dll", "read-only");
        setReadOnly("locked.dll");
        return nullptr;
    }
    return nullptr;
  }

  // Whether this system lets a read-only file be opened for writing (Wine run as root does).
  bool readOnlyOpensForWriting(const std::string& relative) const {
    const platform::UniqueFile file(CreateFileW(at(relative).c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
  }
};

// A listed file that cannot be opened for writing ends the run before any file is touched, with
// the first failing entry's open error.
TEST_P(BlockedEntryTest, EndsRunBeforeAnythingIsMoved) {
  const BlockedCase& c = GetParam();
  stageUpdate("files_to_update", {"a.dll", "sub/b.dll"});
  write("a.dll", "old a.dll");
  if (c.blocking_files) {
    write(".blocking_files", *c.blocking_files);
  } else {
    stdfs::remove(at(".blocking_files"));
  }
  const std::shared_ptr<void> held = prepare(c.before);
  if (c.before == Before::kReadOnly && readOnlyOpensForWriting("locked.dll")) {
    GTEST_SKIP() << "the read-only attribute does not stop an open for writing here (Wine as root)";
  }
  std::vector<std::string> untouched = tree();
  untouched.push_back("launcher.log");
  std::sort(untouched.begin(), untouched.end());

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u) << result.standard_error;
  const std::string line = c.line_start + (c.code != 0 ? systemMessage(c.code) : "");
  EXPECT_EQ(result.log, (std::vector<std::string>{kWaiting, line}));
  EXPECT_EQ(tree(), untouched);
  EXPECT_EQ(read("a.dll"), "old a.dll");
  EXPECT_EQ(read("files_to_update/a.dll"), "new a.dll");
}

INSTANTIATE_TEST_SUITE_P(
    Blocking, BlockedEntryTest,
    ::testing::Values(
        BlockedCase{"HeldWithReadSharingOnly", "busy.dll\n", Before::kBusyHeldForReading,
                    "File Blocked:  open busy.dll: ", ERROR_SHARING_VIOLATION},
        BlockedCase{"ManagerStillRunning", kManagerProgram + "\n", Before::kManagerRunning,
                    "File Blocked:  open " + kManagerProgram + ": ", ERROR_SHARING_VIOLATION},
        BlockedCase{"MissingFileIsNotCreated", "gone.dll\n", Before::kNothing,
                    "File Blocked:  open gone.dll: ", ERROR_FILE_NOT_FOUND},
        // The system answers an open of the empty path with "path not found"; an empty entry
        // names no file, so the line says the file is not found.
        BlockedCase{"EmptyEntryNamesAnEmptyPath", "\n", Before::kNothing,
                    "File Blocked:  open : ", ERROR_FILE_NOT_FOUND},
        BlockedCase{"FolderIsADirectory", "plugins\n", Before::kFolder,
                    "File Blocked:  open plugins: is a directory", 0},
        BlockedCase{"OnlyFirstOfTwoBlockedEntriesReported", "a.dll\nfirst.dll\nsecond.dll\n",
                    Before::kNothing, "File Blocked:  open first.dll: ", ERROR_FILE_NOT_FOUND},
        BlockedCase{"MissingList", std::nullopt, Before::kNothing,
                    "CheckBlockerFiles:  open .blocking_files: ", ERROR_FILE_NOT_FOUND}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return info.param.name; });

class BlockingCheckTest : public LauncherCase {
 protected:
  FILETIME lastWriteTime(const std::string& relative) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(at(relative).c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = GetLastError();
      failCase("cannot read the times of " + relative + ": " + describeError(error));
    }
    return data.ftLastWriteTime;
  }
  void setLastWriteTime(const std::string& relative, const FILETIME& time) const {
    const platform::UniqueFile file(CreateFileW(at(relative).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr));
    if (!file || !SetFileTime(file.get(), nullptr, nullptr, &time)) {
      const DWORD error = GetLastError();
      failCase("cannot set the last-write time of " + relative + ": " + describeError(error));
    }
  }
};

const std::vector<std::string> kSuccessfulRunOfADll = successfulRunLog({"a.dll"});

// An empty list checks nothing: the run goes on to move the update.
TEST_F(BlockingCheckTest, EmptyListChecksNothingAndRunGoesOn) {
  stageUpdate("files_to_update", {"a.dll"});
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, kSuccessfulRunOfADll);
  EXPECT_EQ(read("a.dll"), "new a.dll");
}

// Free files pass, even one listed twice or open in a process that shares reading and writing, and
// the check leaves their contents and last-write times as they were.
TEST_F(BlockingCheckTest, FreeFilesPassUnchanged) {
  stageUpdate("files_to_update", {"a.dll"});
  installStandInManager();
  write("settings.ini", "[window]\r\nwidth=800\r\n");
  write("bin/core.dll", "core");
  write(".blocking_files", "settings.ini\nbin/core.dll\nsettings.ini\n");
  const FILETIME long_ago{0x69050000u, 0x01D5C036u};  // 2020-01-01 00:00 UTC
  setLastWriteTime("settings.ini", long_ago);
  setLastWriteTime("bin/core.dll", long_ago);
  const HeldFile shared(at("bin/core.dll"), "readwrite");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, kSuccessfulRunOfADll);
  EXPECT_EQ(read("settings.ini"), "[window]\r\nwidth=800\r\n");
  EXPECT_EQ(read("bin/core.dll"), "core");
  for (const char* file : {"settings.ini", "bin/core.dll"}) {
    const FILETIME now = lastWriteTime(file);
    EXPECT_EQ(CompareFileTime(&now, &long_ago), 0) << file << " was written";
  }
}

}  // namespace
}  // namespace e2e
