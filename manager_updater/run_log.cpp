#include "run_log.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "fatal_handlers.h"
#include "file_write.h"
#include "log_line.h"
#include "win32_result.h"

namespace updater::run_log {
namespace {

// The one piece of shared state of a run: where its lines go.
platform::UniqueFile logFile;
std::mutex line_lock;
// Kept from line to line, so that a run's lines cost no allocation once they have grown.
std::string message_buffer;
std::string line_buffer;

// What runs before a failure line; see beforeFailureLine.
void (*failure_hook)(std::string_view message) = nullptr;

void announceFailure(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // Once only: a fault inside the hook ends the run without calling it again.
  if (void (*hook)(std::string_view) = std::exchange(failure_hook, nullptr)) hook(message);
}

HANDLE standardError() { return GetStdHandle(STD_ERROR_HANDLE); }
HANDLE lineTarget() { return logFile ? logFile.get() : standardError(); }

LocalTime now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return LocalTime{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

void writeLine(std::string_view message) {
  const std::lock_guard<std::mutex> hold(line_lock);
  formLine(now(), message, line_buffer);
  // A line that cannot be written is lost; the run goes on.
  platform::writeOnce(lineTarget(), line_buffer);
}

void writeJoined(std::span<const std::string_view> texts, bool ends_run = false) {
  const std::lock_guard<std::mutex> hold(line_lock);
  joinOperands(texts, message_buffer);
  if (ends_run) announceFailure(message_buffer);
  formLine(now(), message_buffer, line_buffer);
  platform::writeOnce(lineTarget(), line_buffer);
}

// Stack kept back on the main thread for the filter below, so that a stack overflow still reaches
// it with room to form and write its line.
constexpr ULONG kStructuredExceptionStack = 32 * 1024;

// An access violation, a stack overflow or any other structured exception that nothing handled.
// The line is formed on the stack (the heap may be what failed) and written in one call without
// the line lock, which the fault may have come while holding. TerminateProcess then ends the run
// without running anything more of the process's own: no exit handlers, no DLL detach.
LONG WINAPI onStructuredException(EXCEPTION_POINTERS*) {
  std::array<char, kLogPrefixLength + fatal_handlers::kAbnormalTermination.size() + 1> line{};
  announceFailure(fatal_handlers::kAbnormalTermination);
  const size_t length = formLineInto(now(), fatal_handlers::kAbnormalTermination, line);
  platform::writeOnce(lineTarget(), std::string_view(line.data(), length));
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

Operand::Operand(const Error& error) : error_text_(win32::text(error)), text_(error_text_) {}

std::optional<Error> open() {
  constexpr std::string_view kLogPath = "launcher.log";
  const std::optional<std::wstring> path = platform::systemPath(kLogPath);
  // No security attributes: the handle is not inherited by the manager.
  HANDLE handle = CreateFileW(path->c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return systemError("open", std::string(kLogPath), code);
  }
  logFile.reset(handle);
  return std::nullopt;
}

void installFatalHandlers() {
  // The runtime's own message for abort goes to standard error, never into a message box.
  _set_error_mode(_OUT_TO_STDERR);
  // No lock: the ending may come from inside a line being written.
  fatal_handlers::install({now,
                           [](std::string_view line) {
                             announceFailure(line.substr(kLogPrefixLength));
                             platform::writeOnce(lineTarget(), line);
                           },
                           exitProcess});
  ULONG guarantee = kStructuredExceptionStack;
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(onStructuredException);
}

void logLine(const Operand& operand) { writeJoined(std::array{operand.text()}); }

void logLine(const Operand& label, const Operand& value) {
  writeJoined(std::array{label.text(), value.text()});
}

void plainLine(std::string_view text) { writeLine(text); }

void beforeFailureLine(void (*hook)(std::string_view message)) { failure_hook = hook; }

void fatal(const Operand& operand) {
  announceFailure(operand.text());
  writeLine(operand.text());
  exitProcess(1);
}

void fatal(const Operand& label, const Operand& value) {
  writeJoined(std::array{label.text(), value.text()}, true);
  exitProcess(1);
}

void fatalOpening(const Error& error) {
  writeLine("Error opening file: " + win32::text(error));
  exitProcess(1);
}

void abortRun(const Operand& label, const Operand& value) {
  writeJoined(std::array{label.text(), value.text()});
  logFile.reset();
  // The log is closed; whoever started the launcher sees the reason on standard error too.
  writeLine(message_buffer);
  exitProcess(2);
}

void toStandardError(std::string_view text) { platform::writeOnce(standardError(), text); }

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace updater::run_log
