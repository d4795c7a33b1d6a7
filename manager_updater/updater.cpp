// The update launcher: started by the Brox Manager in its installation folder, it waits for the
// manager to exit, moves the staged files into place, cleans up and starts the manager again.
// Every step is recorded in launcher.log; any failure ends the run at once.

#include <string>

#include "blocking_check.h"
#include "command_line.h"
#include "file_system.h"
#include "manager_start.h"
#include "path_list.h"
#include "paths.h"
#include "run_log.h"
#include "win32.h"

using namespace updater;

namespace {

constexpr DWORD kShutdownWaitMs = 3000;

// Makes sure a file exists at `file_path` for the move to replace, creating its folders first.
void createIfNotExist(const std::string& file_path) {
  if (!fs::isMissing(file_path)) return;
  const std::string dir = parentFolder(file_path);
  if (fs::isMissing(dir)) {
    if (win32::Status made = fs::createFolders(dir); !made) run_log::fatal(made.error());
  }
  if (win32::Status placed = fs::createEmptyFile(file_path); !placed) {
    run_log::fatal(placed.error());
  }
}

void moveFiles(const EntryList& update_files, const std::string& src_path) {
  for (const std::string_view listed : update_files) {
    const std::string moved_file(listed);
    const std::string src_file_path = src_path + moved_file;
    createIfNotExist(moved_file);
    if (win32::Status moved = fs::moveReplacing(src_file_path, moved_file); !moved) {
      run_log::fatal("Moving Failed: ", moved.error());
    }
    run_log::logLine({"Moved: ", moved_file});
  }
}

// The list comes from a downloaded update: no entry may reach outside the installation.
std::optional<Error> findUnsafeEntry(const EntryList& update_files) {
  for (const std::string_view entry : update_files) {
    if (isSafeEntry(entry)) continue;
    std::string quoted = "\"";
    quoted += entry;
    quoted += '"';
    return Error{"unsafe path", std::move(quoted), std::nullopt, std::nullopt, {}};
  }
  return std::nullopt;
}

[[noreturn]] void finishAndRelaunch(const std::string& src_path) {
  if (win32::Status rm_err = fs::removeTree(src_path); !rm_err) {
    run_log::fatal("Failed to delete temp directory: ", rm_err.error());
  }
  run_log::logLine({"Temporary directory has been deleted"});

  if (win32::Status rm_marker_err = fs::removePath(".need_reboot"); !rm_marker_err) {
    run_log::abortRun("Failed to delete reboot marker: ", rm_marker_err.error());
  }
  run_log::logLine({"Reebot marker has been deleted"});

  const std::string fullManagerPath = managerPath();
  if (win32::Status manager = startManager(fullManagerPath); !manager) {
    run_log::fatal(manager.error());
  }
  run_log::plainLine("Brox Manager has been launched");
  run_log::exitProcess(0);
}

}  // namespace

int main() {
  // The launcher runs inside a folder that updates write into: load system DLLs from System32 only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  if (std::optional<Error> log_error = run_log::open()) run_log::fatalOpening(*log_error);

  const SwitchParse parsed = parseSwitches(splitCommandLine(win32::commandLine()));
  if (parsed.outcome != SwitchParse::Outcome::kParsed) {
    run_log::toStandardError(parsed.diagnostics);
    run_log::exitProcess(parsed.exit_status);
  }

  std::string path;
  if (parsed.switches.downgrade_flag) {
    path = "backup";
  } else if (parsed.switches.update_flag) {
    path = "files_to_update";
  } else {
    run_log::fatal("Uknown update operation");
  }
  const std::string src_path = path + "\\";
  const std::string file_info_path = path + "\\files";

  run_log::logLine({"Waiting wor shutdown Brox Manager"});
  Sleep(kShutdownWaitMs);

  const PathList blocker_files = parseFile(blocker_file_path);
  if (blocker_files.error) run_log::fatal("CheckBlockerFiles: ", *blocker_files.error);
  checkBlockerFiles(blocker_files.entries);
  run_log::logLine({"Blocking files checked"});

  const PathList update_files = parseFile(file_info_path);
  if (update_files.error) {
    run_log::fatal("Retrieving the name of the update files: ", *update_files.error);
  }
  if (std::optional<Error> unsafe = findUnsafeEntry(update_files.entries)) {
    run_log::fatal("Retrieving the name of the update files: ", *unsafe);
  }

  moveFiles(update_files.entries, src_path);
  run_log::logLine({"All files have been successfully moved"});

  finishAndRelaunch(src_path);
}
