#include "run_log.h"

#include <mutex>

#include "log_line.h"
#include "win32.h"

namespace updater::run_log {
namespace {

// The one piece of shared state of a run: where its lines go.
win32::UniqueFile logFile;
std::mutex line_lock;

HANDLE standardError() { return GetStdHandle(STD_ERROR_HANDLE); }

LocalTime now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return LocalTime{local.wYear, local.wMonth,  local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

void writeLine(std::string_view message) {
  const std::lock_guard<std::mutex> hold(line_lock);
  const std::string line = completeLine(now(), message);
  // A line that cannot be written is lost; the run goes on.
  win32::writeOnce(logFile ? logFile.get() : standardError(), line);
}

std::string joined(std::initializer_list<Operand> operands) {
  std::vector<std::string_view> texts;
  for (const Operand& operand : operands) texts.push_back(operand.text());
  return joinOperands(texts);
}

}  // namespace

Operand::Operand(const Error& error) : text_(win32::text(error)) {}

std::optional<Error> open() {
  constexpr std::string_view kLogPath = "launcher.log";
  const std::optional<std::wstring> path = win32::systemPath(kLogPath);
  // No security attributes: the handle is not inherited by the manager.
  HANDLE handle = CreateFileW(path->c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return systemError("open", std::string(kLogPath), GetLastError());
  }
  logFile.reset(handle);
  return std::nullopt;
}

void logLine(std::initializer_list<Operand> operands) { writeLine(joined(operands)); }

void plainLine(std::string_view text) { writeLine(text); }

void fatal(const Operand& operand) {
  writeLine(operand.text());
  exitProcess(1);
}

void fatal(const Operand& label, const Operand& value) {
  writeLine(joined({label, value}));
  exitProcess(1);
}

void fatalOpening(const Error& error) {
  writeLine("Error opening file: " + win32::text(error));
  exitProcess(1);
}

void abortRun(const Operand& label, const Operand& value) {
  const std::string message = joined({label, value});
  writeLine(message);
  logFile.reset();
  // The log is closed; whoever started the launcher sees the reason on standard error too.
  win32::writeOnce(standardError(), completeLine(now(), message));
  exitProcess(2);
}

void toStandardError(std::string_view text) { win32::writeOnce(standardError(), text); }

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace updater::run_log
