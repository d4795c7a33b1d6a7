// Starting the manager again at the end of a run.
#pragma once

#include <string>

#include "win32.h"

namespace updater {

// Starts the program at `fullManagerPath` with no arguments, the launcher's folder and environment,
// and the null device as its standard handles; does not wait for it. Errors: "exec: no command"
// for an empty path, "exec: "PATH": file does not exist", "fork/exec PATH: message".
[[nodiscard]] win32::Status startManager(const std::string& fullManagerPath);

// The absolute path of the manager beside the launcher; empty when it cannot be formed.
std::string managerPath();

}  // namespace updater
