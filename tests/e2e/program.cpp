/*
 * Starts or opens processes for the end-to-end tests, waits on them and on files, and ends those
 * that outlast the test. The deadline shared by these waits is one file-level variable, which a
 * test listener resets as each test begins. startProgram and attachToProgram hand a process to a
 * Program, whose finish, endNow and destructor all go through awaitEnd. The first two throw the
 * failure text that awaitEnd returns, while the destructor only records it. The file waits share
 * one polling loop and differ in how they treat a timeout.
 */
#include "program.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The initial value serves code that runs before the first test starts; from then on the listener
// below sets it.
Clock::time_point case_deadline = Clock::now() + kCaseTimeLimit;

// Starts the case's clock as each test begins, fixture or not.
class CaseClock : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    case_deadline = Clock::now() + kCaseTimeLimit;
  }
};

// The constant exists for its initializer, which registers the listener before main runs.
// GoogleTest's listener list takes ownership of the appended object, so nothing here deletes it.
[[maybe_unused]] const bool case_clock_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseClock);
  return true;
}();

constexpr int kStartTries = 5;
constexpr DWORD kStartRetryPause = 200;  // milliseconds
constexpr DWORD kPollPause = 20;         // milliseconds

bool fileIsThere(const stdfs::path& file) {
  return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

enum class Polled { kSeen, kTimedOut, kProgramEnded };

// Polls until `file` is there (or gone, with `until_gone`), `deadline` passes or `program` ends.
Polled pollFile(const stdfs::path& file, bool until_gone, Clock::time_point deadline,
                const Program* program) {
  for (;;) {
    // Checked before the program and the deadline, so a state already reached counts even with no
    // time left. With until_gone, a missing file gives false != true and is seen.
    if (fileIsThere(file) != until_gone) return Polled::kSeen;
    if (program != nullptr && program->hasEnded()) {
      // It may have made the file just before it ended.
      return fileIsThere(file) != until_gone ? Polled::kSeen : Polled::kProgramEnded;
    }
    if (Clock::now() >= deadline) return Polled::kTimedOut;
    Sleep(kPollPause);
  }
}

}  // namespace

DWORD millisecondsLeftInCase() {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(case_deadline - Clock::now());
  // A negative remainder must not reach the cast: -1 would become 4294967295, which is INFINITE to
  // WaitForSingleObject.
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

void failCase(const std::string& message) { throw CaseFailure(message); }

std::string describeError(DWORD code) {
  return "error " + std::to_string(code) + " (" + systemMessage(code) + ")";
}

Program::Program(std::string name, platform::UniqueObject process)
    : name_(std::move(name)), process_(std::move(process)) {}

Program::~Program() {
  // Records the failure instead of throwing, because a destructor that throws ends the whole test
  // run, and this one may already be running while a CaseFailure unwinds.
  if (const std::optional<std::string> failure = awaitEnd()) ADD_FAILURE() << *failure;
}

bool Program::hasEnded() const {
  if (!process_) return false;
  const DWORD waited = WaitForSingleObject(process_.get(), 0);
  // Read at once, since building the message below could overwrite the thread's last error.
  const DWORD error = GetLastError();
  if (waited == WAIT_FAILED) failCase("cannot wait for " + name_ + ": " + describeError(error));
  return waited == WAIT_OBJECT_0;
}

bool Program::endsWithin(ULONGLONG milliseconds) const {
  const ULONGLONG start = GetTickCount64();
  // The program is asked before the clock, so a limit of 0 still makes one check.
  while (!hasEnded()) {
    if (GetTickCount64() - start >= milliseconds) return false;
    Sleep(10);
  }
  return true;
}

DWORD Program::finish() {
  if (const std::optional<std::string> failure = awaitEnd()) failCase(*failure);
  return exitStatus();
}

DWORD Program::exitStatus() const {
  DWORD status = 0;
  // For a process still running this succeeds and gives STILL_ACTIVE (259), so callers must first
  // know that it has ended.
  if (!GetExitCodeProcess(process_.get(), &status)) {
    const DWORD error = GetLastError();
    failCase("cannot read the exit status of " + name_ + ": " + describeError(error));
  }
  return status;
}

bool Program::endNow() {
  // An exit status that no program of the suite gives by itself.
  constexpr DWORD kEndedByTheCase = 0xE2E0DEAD;
  if (!TerminateProcess(process_.get(), kEndedByTheCase)) {
    const DWORD refused = GetLastError();
    // Terminating a process that has already ended is refused too, so only a refusal for one still
    // running is a failure. The error code was saved first because hasEnded makes system calls of
    // its own.
    if (!hasEnded()) failCase("cannot end " + name_ + ": " + describeError(refused));
  }
  // TerminateProcess only requests the end and may return before the process is gone.
  if (const std::optional<std::string> failure = awaitEnd()) failCase(*failure);
  // The status tells who ended it: a program that exited with 0 just before the call gives false
  // here.
  return exitStatus() == kEndedByTheCase;
}

std::optional<std::string> Program::awaitEnd() {
  if (!process_) return std::nullopt;
  // With no time left this is a wait of 0, which still passes a program that has already ended.
  const DWORD waited = WaitForSingleObject(process_.get(), millisecondsLeftInCase());
  const DWORD error = GetLastError();
  if (waited == WAIT_OBJECT_0) return std::nullopt;
  std::string failure = waited == WAIT_TIMEOUT
                            ? name_ + " still ran at the case's time limit; ended"
                            : "cannot wait for " + name_ + ": " + describeError(error) + "; ended";
  if (!TerminateProcess(process_.get(), ERROR_TIMEOUT)) {
    const DWORD refused = GetLastError();
    failure += ", but TerminateProcess failed: " + describeError(refused);
  } else if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
    failure += ", but it did not go within 10 s";
  }
  return failure;
}

Program startProgram(const ProgramStart& start) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  BOOL inherit = FALSE;
  // Set to a null handle, the program gets no standard handles and inherits nothing. Standard
  // input and output stay null from the zeroed struct in either case.
  if (start.standard_error) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = *start.standard_error;
    inherit = *start.standard_error != nullptr;
  }
  // Without this flag CreateProcessW would read the wide-character block as ANSI text.
  const DWORD flags = start.environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0;
  void* environment =
      start.environment != nullptr ? const_cast<wchar_t*>(start.environment->c_str()) : nullptr;
  for (int attempt = 1;; ++attempt) {
    // Copied anew for each try, so a retry never starts from a line that an earlier call altered.
    std::wstring line = start.command_line;  // CreateProcessW may write into it
    PROCESS_INFORMATION started{};
    const BOOL ok =
        CreateProcessW(start.application.empty() ? nullptr : start.application.c_str(), line.data(),
                       nullptr, nullptr, inherit, flags, environment,
                       start.folder.empty() ? nullptr : start.folder.c_str(), &startup, &started);
    const DWORD error = GetLastError();
    if (ok) {
      // A Unix program under Wine comes with no process handle, and its thread handle is junk.
      platform::UniqueObject process(started.hProcess);
      if (process) platform::UniqueObject thread(started.hThread);
      return Program(start.name, std::move(process));
    }
    // The fifth refusal fails the case, so at most four pauses, 800 ms in all, are spent here.
    if (error != ERROR_INTERNAL_ERROR || attempt == kStartTries) {
      failCase("cannot start " + start.name + " (try " + std::to_string(attempt) + " of " +
               std::to_string(kStartTries) + "): " + describeError(error));
    }
    std::printf("note: starting %s failed with %s, try %d of %d; trying again\n",
                start.name.c_str(), describeError(error).c_str(), attempt, kStartTries);
    std::fflush(stdout);
    Sleep(kStartRetryPause);
  }
}

Program attachToProgram(const std::string& name, DWORD process_id) {
  // The rights match what Program does with the handle: wait on it, terminate it and read its exit
  // status.
  platform::UniqueObject process(OpenProcess(
      SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    const DWORD error = GetLastError();
    failCase("cannot open " + name + " (process " + std::to_string(process_id) +
             "): " + describeError(error));
  }
  return Program(name, std::move(process));
}

void awaitFile(const stdfs::path& file, const std::string& what, const Program* program,
               bool until_gone) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(millisecondsLeftInCase());
  const std::string sign = what + " (" + utf8(file) + ")" + (until_gone ? " going" : "");
  switch (pollFile(file, until_gone, deadline, program)) {
    case Polled::kSeen:
      return;
    case Polled::kTimedOut:
      failCase("no sign of " + sign + " within the case's time limit");
    case Polled::kProgramEnded:
      break;
  }
  // Reached only for kProgramEnded, which pollFile gives only when it has a program, so the
  // pointer is not null here.
  failCase(program->name() + " ended with exit status " + std::to_string(program->exitStatus()) +
           " before " + sign);
}

Program startAndAwaitFile(const ProgramStart& start, const stdfs::path& file,
                          const std::string& what, bool until_gone) {
  Program program = startProgram(start);
  // If this throws, the destructor of `program` still waits for the process and ends it at the
  // case's limit.
  awaitFile(file, what, &program, until_gone);
  return program;
}

bool waitForFile(const stdfs::path& file, int seconds) {
  // The nearer limit wins: with 20 seconds asked for and 5 left in the case, polling stops after
  // 5.
  const Clock::time_point deadline =
      Clock::now() +
      std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds),
                                          std::chrono::milliseconds(millisecondsLeftInCase()));
  return pollFile(file, false, deadline, nullptr) == Polled::kSeen;
}

}  // namespace e2e
