// The endings that the C++ runtime would otherwise make without a word, or behind a dialog that
// nobody sees: memory running out, and any other abnormal termination (std::terminate, abort).
// Each writes one fixed line, formed without allocating, and ends the run with status 1.
#pragma once

#include <string_view>

#include "log_line.h"

namespace updater::fatal_handlers {

inline constexpr std::string_view kOutOfMemory = "Fatal error: out of memory";
inline constexpr std::string_view kAbnormalTermination = "Fatal error: abnormal termination";

// Where the line goes and how the run ends; none of these may allocate.
struct Sink {
  LocalTime (*now)();
  void (*write)(std::string_view line);
  void (*end)(int status);  // does not return
};

// Installs the handlers for allocation failure, std::terminate and SIGABRT.
void install(const Sink& sink);

}  // namespace updater::fatal_handlers
