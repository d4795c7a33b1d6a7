// The run log, launcher.log: the launcher's only record of a run, and the ways a line ends it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace updater::run_log {

// A log operand: a text as it is, or an error as its text. It refers to the text it is given, so
// it lives no longer than the call it is passed to.
class Operand {
 public:
  Operand(std::string_view text) : text_(text) {}
  Operand(const char* text) : text_(text) {}
  Operand(const std::string& text) : text_(text) {}
  Operand(const Error& error);
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;
  std::string_view text() const { return text_; }

 private:
  std::string error_text_;
  std::string_view text_;
};

// Opens launcher.log for appending and sends every later line there. Until then lines go to
// standard error.
[[nodiscard]] std::optional<Error> open();

// Makes running out of memory and any other abnormal termination, an unhandled structured exception
// (access violation, stack overflow, ...) included, end the run with a line of its own and status
// 1, and keeps the runtime from showing a dialog for them.
void installFatalHandlers();

// The operands joined by spaces.
void logLine(const Operand& operand);
void logLine(const Operand& label, const Operand& value);
// The text as it is.
void plainLine(std::string_view text);

// Called with the message of a line that ends the run with status 1 (without its time and line
// feed), before the line is written: fatal lines, and the endings for running out of memory and
// abnormal termination. Called once at most, and on endings where memory may be gone, so it must
// not allocate. The run record sets it once it holds the record.
void beforeFailureLine(void (*hook)(std::string_view message));

// Write the line, then end the process with status 1.
[[noreturn]] void fatal(const Operand& operand);
[[noreturn]] void fatal(const Operand& label, const Operand& value);
// "Error opening file: " and the error's text, then status 1.
[[noreturn]] void fatalOpening(const Error& error);
// Write the line, close the log and end the process with status 2.
[[noreturn]] void abortRun(const Operand& label, const Operand& value);

// Text for standard error alone, as the command-line parser's messages are.
void toStandardError(std::string_view text);

[[noreturn]] void exitProcess(int status);

}  // namespace updater::run_log
