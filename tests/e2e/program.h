// The programs a case starts (launcher.exe and the helpers), the waits on them and on the files
// they make, and the case's time limit that bounds every one of those waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "handle.h"

namespace e2e {

namespace stdfs = std::filesystem;

// Every wait of a case ends by this time after the case began; a program still running then is
// ended and fails the case. ctest's own limit for a case is longer, so that the harness, not
// ctest, ends what a case started. The longest cases (a deep staged tree, a run ended during its
// removal) take 35 to 55 s alone and more beside the others at -j4 on two cores.
inline constexpr std::chrono::seconds kCaseTimeLimit{100};

// What is left of the case's time, in milliseconds (0 once it is over).
DWORD millisecondsLeftInCase();

// Ends the case at once with `message` as its failure, whatever function it is called from (the
// test framework reports it as an exception in the test body). For a wait that ran out, a read
// that failed, a program that could not be started.
class CaseFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void failCase(const std::string& message);

// "error 32 (Sharing violation.)": a Windows error number and the system's message for it.
std::string describeError(DWORD code);

// A program the harness started. It must end within the case's time limit: one still running when
// its owner goes is waited for until then, and then ended (TerminateProcess), failing the case.
class Program {
 public:
  Program() = default;
  Program(std::string name, platform::UniqueObject process);
  Program(Program&& other) noexcept = default;
  Program& operator=(Program&&) = delete;
  ~Program();

  const std::string& name() const { return name_; }
  // Whether the program has ended. A Unix program started under Wine comes with no handle and
  // gives no sign: it counts as running, and the caller waits for its effect.
  bool hasEnded() const;
  // Waits up to `milliseconds` for the program to end; gives whether it has.
  bool endsWithin(ULONGLONG milliseconds) const;
  // Waits for the program to end and gives its exit status; one still running at the case's time
  // limit is ended and fails the case at once.
  DWORD finish();
  // The exit status of a program that has ended.
  DWORD exitStatus() const;
  // Ends the program at once, as a logoff, a power cut or Task Manager would, and waits until it
  // is gone. False when it had ended by itself before.
  bool endNow();

 private:
  // Waits until the case's time limit; a program still running then is ended. Gives the failure's
  // text, or nothing when the program ended by itself.
  std::optional<std::string> awaitEnd();

  std::string name_;
  platform::UniqueObject process_;
};

// How to start a program.
struct ProgramStart {
  std::string name;                // as failures name it
  stdfs::path application = {};    // empty: the command line's first word (Unix programs, Wine)
  std::wstring command_line = {};  // the whole line, its first word included
  stdfs::path folder = {};         // the working folder; empty: the test's own
  std::optional<HANDLE> standard_error = std::nullopt;  // set: its only standard handle, or none
  const std::wstring* environment = nullptr;  // "NAME=value" entries each ended by a NUL, then NUL
};

// Starts a program, or fails the case with the reason. Wine now and then refuses a start with
// ERROR_INTERNAL_ERROR when the new process dies while it is being set up; such a start is tried
// again (5 tries at most, 200 ms apart). Any other error fails the case at once.
Program startProgram(const ProgramStart& start);

// A running program the harness did not start itself (the stand-in manager that the launcher
// started, by the process id it recorded), owned from now on like one it started.
Program attachToProgram(const std::string& name, DWORD process_id);

// Waits until `file` exists, or with `until_gone` until it no longer does, and fails the case at
// once when the case's time runs out or `program` (when given) ends first. `what` says what the
// file stands for: "the manager's record", "file_holder.exe's signal".
void awaitFile(const stdfs::path& file, const std::string& what, const Program* program = nullptr,
               bool until_gone = false);

// Starts a program and waits for the file that shows it has done its part (awaitFile).
Program startAndAwaitFile(const ProgramStart& start, const stdfs::path& file,
                          const std::string& what, bool until_gone = false);

// Whether `file` appears within `seconds` (and the case's time): for a file that may rightly
// never appear, such as the record of a manager that must not be started. The caller asserts on
// the answer.
bool waitForFile(const stdfs::path& file, int seconds = 20);

}  // namespace e2e
