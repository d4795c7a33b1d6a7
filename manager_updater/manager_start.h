// Starting the manager again at the end of a run.
#pragma once

#include <memory>
#include <string>

#include "win32_result.h"

namespace updater {

class InheritedHandleList;

// What the manager's start needs, made ready ahead of the start itself, so that the start is the
// only call between the removal of the run's record and the running manager.
struct ManagerStart {
  ManagerStart();
  ~ManagerStart();
  ManagerStart(const ManagerStart&) = delete;
  ManagerStart& operator=(const ManagerStart&) = delete;

  std::string path;  // as error texts name it
  std::wstring application;
  std::wstring command_line;
  std::u16string environment;
  platform::UniqueFile input, output, error_output;  // the null device, the manager's only handles
  std::unique_ptr<InheritedHandleList> inherited;
};

// Makes ready the start of the program at `fullManagerPath` with no arguments, the launcher's
// folder and environment, and the null device as its standard handles. Errors: "exec: no command"
// for an empty path, "exec: "PATH": file does not exist", "fork/exec PATH: message".
[[nodiscard]] win32::Status prepareManagerStart(const std::string& fullManagerPath,
                                                ManagerStart& start);

// Starts the prepared manager and does not wait for it; "fork/exec PATH: message" when the system
// refuses.
[[nodiscard]] win32::Status startManager(ManagerStart& start);

// The absolute path of the manager's program beside the launcher, the build's
// UPDATER_MANAGER_PROGRAM; empty when it cannot be formed.
std::string managerPath();

}  // namespace updater
