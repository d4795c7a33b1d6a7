// End-to-end harness: a fresh installation folder per test case, launcher.exe run in it the way the
// manager starts it, and what the run left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handle.h"
#include "program.h"
#include "text.h"

namespace e2e {

// The launcher's own lines, as launcher.log holds them after the time.
inline const std::string kWaiting = "Waiting wor shutdown Brox Manager";
inline const std::string kChecked = "Blocking files checked";
inline const std::string kAllMoved = "All files have been successfully moved";
inline const std::string kRemoved = "Temporary directory has been deleted";
inline const std::string kMarkerDeleted = "Reebot marker has been deleted";
inline const std::string kLaunched = "Brox Manager has been launched";
inline const std::string kMoved = "Moved:  ";
inline const std::string kWaited = "Waited out a hold:  ";
inline const std::string kListFailed = "Retrieving the name of the update files:  ";

// The program that the launcher starts after a run, as the build names it
// (UPDATER_MANAGER_PROGRAM): the stand-in manager is installed under this name.
inline const std::string kManagerProgram = UPDATER_MANAGER_PROGRAM;

// `names` sorted, as tree() lists a folder's names.
std::vector<std::string> sorted(std::vector<std::string> names);

struct RunResult {
  DWORD exit_code = 0;
  std::string standard_error;
  std::vector<std::string> log;  // launcher.log's messages, prefix removed, line feed removed
};

// The system's message for an error number, as the launcher forms it: asked of FormatMessageW so
// that a test passes under Wine and on Windows alike.
using platform::systemMessage;

// Whether the read-only attribute stops an open for writing, probed on a file made and removed in
// `folder`: Wine honours it for an ordinary user as Windows does, not for root.
bool readOnlyIsHonoured(const std::wstring& folder);

// UTF-8 text to and from the system's paths.
stdfs::path pathOf(const std::string& utf8);
std::string utf8(const stdfs::path& path);

// The whole of a file; a file that cannot be read fails the case at once with the reason.
std::string readFile(const stdfs::path& path);

// The folder that holds launcher.exe and the test programs.
stdfs::path programFolder();

class LauncherCase : public ::testing::Test {
 protected:
  void SetUp() override;

  // The case's installation folder, fresh for every test.
  const stdfs::path& dir() const { return dir_; }
  stdfs::path at(const std::string& relative) const;  // relative is UTF-8

  // Empties the case folder, for a case that starts over from nothing.
  void startOver() const;

  // Makes the installation a fresh sub-folder of the case folder with the given (UTF-8) name, for
  // installation paths with spaces, non-ASCII characters or great length. Call before anything
  // else.
  void useInstallationFolder(const std::string& name);

  // Writes bytes to a file below the case folder, creating its folders.
  void write(const std::string& relative, const std::string& bytes) const;
  // A file's bytes. A file that cannot be read fails the case at once with the reason.
  std::string read(const std::string& relative) const;
  // Whether a path exists; an error other than "not found" fails the case at once.
  bool exists(const std::string& relative) const;
  void makeFolder(const std::string& relative) const;
  void setReadOnly(const std::string& relative) const;
  // Every file and folder below the case folder, as "a/b" (folders end in "/"), sorted.
  std::vector<std::string> tree() const;
  // The same with each file's contents ("" for a folder), leaving out the names that begin with
  // one of `left_out`: an installation as a user sees it, file for file.
  std::map<std::string, std::string> treeWithContents(
      const std::vector<std::string>& left_out = {}) const;

  // A typical hand-over: the source folder with `entries` written as files holding "new <entry>",
  // its list naming them, .blocking_files (empty) and .need_reboot.
  void stageUpdate(const std::string& source_folder, const std::vector<std::string>& entries) const;
  // Puts the stand-in manager in the case folder as `name` (UTF-8).
  void installStandInManager(const std::string& name = kManagerProgram) const;
  // Puts a copy of launcher.exe in the installation and makes run() start that copy, as a manager
  // that ships the launcher in its own folder does.
  void installLauncher() { useLauncherAt("launcher.exe"); }
  // Puts a copy of launcher.exe (or of `program`, another build of it in the program folder) at
  // `relative` (UTF-8, below the case folder) and makes run() start that copy.
  void useLauncherAt(const std::string& relative, const std::string& program = "launcher.exe");
  // Starts the launcher in the case folder as run() does, without standard error and without
  // waiting for it; `program`, when given, is the file to start, relative to the case folder.
  Program startLauncher(const std::wstring& command_line, const std::string& program = "") const;
  // What the stand-in manager recorded ("command_line", "current_folder", "SYSTEMROOT", "stdin",
  // "process_id", ...), once it has been started: waits for the record, failing the case when it
  // does not come.
  std::map<std::string, std::string> managerRecord() const;
  // How many times a stand-in manager has been started in the case folder, once one has been:
  // waits for its record as managerRecord() does.
  size_t managerStarts() const;

  // Runs the launcher in the case folder with the given command line (its first word included).
  // Standard error is captured unless `with_standard_error` is false, in which case the launcher
  // gets none. With `environment` ("NAME=value" entries, in order, passed on as given) the launcher
  // gets that environment in place of the test's own. A launcher still running at the case's time
  // limit is ended and fails the case.
  RunResult run(const std::wstring& command_line, bool with_standard_error = true,
                const std::optional<std::vector<std::wstring>>& environment = std::nullopt) const;
  RunResult runUpdate() const { return run(L"launcher.exe -update"); }

  // The names at the top of the installation that are neither in `allowed` (what was installed
  // and the first elements of the staged entries) nor owned by the launcher or the update client
  // (installation_files::isOwnedName, the registry that the entry rules use): after a run or a
  // staging ended at any moment, there are none.
  std::vector<std::string> namesNeitherOwnedNor(const std::set<std::string>& allowed) const;

  // The log's messages as the last run left them; none when launcher.log is not a file, or while a
  // HeldFile holds it.
  std::vector<std::string> logMessages() const;
  // The messages of the log's whole lines, read while a launcher may still be writing it: a line
  // it has not finished is left out.
  std::vector<std::string> logMessagesSoFar() const;
  // Waits until the log of the running `launcher` holds `message`; fails the case when the
  // launcher ends first or the case's time runs out.
  void awaitLogMessage(const Program& launcher, const std::string& message) const;

 private:
  std::vector<std::string> readLog(bool run_ended) const;

  stdfs::path dir_;
  stdfs::path stderr_path_;
  stdfs::path launcher_;
};

// Keeps a file open in another process, with the given sharing ("none", "read", "readwrite",
// "all"), for as long as it lives: the way a running manager holds its files.
class HeldFile {
 public:
  HeldFile(const stdfs::path& file, const std::string& sharing);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Lets go of the file now; the holder ends soon after.
  void letGo();

 private:
  stdfs::path ready_;
  Program holder_;
  stdfs::path file_;
  bool held_ = true;
};

// scanner.exe watching `folder` for as long as it lives: each file there when it starts, and each
// that appears later, is held for 50 to 300 ms without delete sharing, picked up at a random
// moment within `delay_ms` of the start or of its appearance (the same moments for the same
// `seed`).
class RunningScanner {
 public:
  RunningScanner(const stdfs::path& folder, DWORD delay_ms, unsigned seed);
  ~RunningScanner() { stop(); }
  RunningScanner(const RunningScanner&) = delete;
  RunningScanner& operator=(const RunningScanner&) = delete;

  // Stops the scanner, which lets go of everything, and gives how many files it held.
  size_t stop();

 private:
  stdfs::path ready_;
  stdfs::path count_;
  Program scanner_;
  std::optional<size_t> held_count_;
};

// Keeps every stand-in manager in `folder` running (.keep_manager_running) until letEnd() or until
// it goes.
class ManagerKeptRunning {
 public:
  explicit ManagerKeptRunning(const stdfs::path& folder);
  ~ManagerKeptRunning() { letEnd(); }
  void letEnd();
  ManagerKeptRunning(const ManagerKeptRunning&) = delete;
  ManagerKeptRunning& operator=(const ManagerKeptRunning&) = delete;

 private:
  stdfs::path keep_;
  bool kept_ = true;
};

// A Unix symbolic link to a folder, made with the Linux `ln` for as long as it lives and removed
// with `rm`: Wine's CreateSymbolicLinkW creates nothing, but such a link shows as a folder with
// FILE_ATTRIBUTE_REPARSE_POINT, as a symbolic link or a junction does on Windows. (A Unix link to
// a file shows as an ordinary file under Wine.) The case folder's own removal cannot remove it
// (RemoveDirectoryW fails with 145 under Wine). made() is false where the system is not Wine.
class UnixLink {
 public:
  UnixLink(const stdfs::path& target, const stdfs::path& link);
  ~UnixLink();
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;
  bool made() const { return made_; }

 private:
  stdfs::path link_;
  bool made_ = false;
};

// The first element of each path ("lib/a.dll" gives "lib").
std::set<std::string> firstElements(const std::vector<std::string>& paths);

// The log of a run that moves `entries` in this order and ends well.
std::vector<std::string> successfulRunLog(const std::vector<std::string>& entries);

// Each log line must begin with "YYYY/MM/DD hh:mm:ss ".
bool hasLogPrefix(const std::string& line);

}  // namespace e2e
