// The update launcher: started by the Brox Manager in its installation folder, it waits for the
// manager to exit, moves the staged files into place, cleans up and starts the manager again.
// Every step is recorded in launcher.log; any failure ends the run at once.

#include <string>
#include <vector>

#include "blocking_check.h"
#include "command_line.h"
#include "file_system.h"
#include "manager_start.h"
#include "own_file.h"
#include "path_list.h"
#include "paths.h"
#include "run_log.h"
#include "win32.h"

using namespace updater;

namespace {

constexpr DWORD kShutdownWaitMs = 3000;

// The list comes from a downloaded update: no entry may reach outside the installation, name a
// device, or land where the run's own files are.
std::optional<Error> findUnsafeEntry(const EntryList& update_files, const EntryRules& rules) {
  for (const std::string_view entry : update_files) {
    // A short name holds a "~": only such entries pay for asking the system for the long names.
    const bool safe =
        isSafeEntry(entry, rules) && (entry.find('~') == std::string_view::npos ||
                                      isSafeEntry(fs::destinationInLongNames(entry), rules));
    if (safe) continue;
    std::string quoted = "\"";
    quoted += entry;
    quoted += '"';
    return Error{"unsafe path", std::move(quoted), std::nullopt, std::nullopt, {}};
  }
  return std::nullopt;
}

// Ends the run before anything is touched when an entry could not be moved: the installation is
// never left half old and half new for a fault of the staging.
void checkUpdateFiles(const EntryList& update_files, const std::string& src_path) {
  const std::vector<bool> repeated =
      findRepeatedDestinations(update_files, win32::foldNonAsciiCase);
  std::string src_file_path;
  for (size_t i = 0; i < update_files.size(); ++i) {
    const std::string_view moved_file = update_files[i];
    if (moved_file.empty()) run_log::fatal(systemError("open", "", ERROR_FILE_NOT_FOUND));
    src_file_path.assign(src_path).append(moved_file);
    const win32::Result<bool> is_folder = fs::sourceIsFolder(src_file_path, moved_file);
    if (!is_folder) run_log::fatal("Moving Failed: ", is_folder.error());
    if (*is_folder) {
      run_log::fatal("Moving Failed: ", Error{"rename", src_file_path, std::string(moved_file),
                                              std::nullopt, "is a directory"});
    }
    // The first move has taken the source away by the time the second would run.
    if (repeated[i]) {
      run_log::fatal("Moving Failed: ",
                     renameError(src_file_path, std::string(moved_file), ERROR_FILE_NOT_FOUND));
    }
  }
}

// Makes sure a file exists at `file_path` for the move to replace, creating its folders first.
void createIfNotExist(std::string_view file_path) {
  if (!fs::isMissing(file_path)) return;
  const std::string dir = parentFolder(file_path);
  if (fs::isMissing(dir)) {
    if (win32::Status made = fs::createFolders(dir); !made) run_log::fatal(made.error());
  }
  if (win32::Status placed = fs::createEmptyFile(std::string(file_path)); !placed) {
    run_log::fatal(placed.error());
  }
}

// Moves one file into place. Most destinations exist, or at least their folder does, so the move
// is tried first; only when it fails are the folders and the placeholder made and the move tried
// again, which ends exactly as making them first would have.
win32::Status placeFile(std::string_view src_file_path, std::string_view moved_file) {
  if (win32::Status moved = fs::moveReplacing(src_file_path, moved_file)) return moved;
  createIfNotExist(moved_file);
  return fs::moveReplacing(src_file_path, moved_file);
}

void moveFiles(const EntryList& update_files, const std::string& src_path, OwnFile& own) {
  std::string src_file_path;
  for (const std::string_view moved_file : update_files) {
    src_file_path.assign(src_path).append(moved_file);
    // A running program's file cannot be replaced, but it can be renamed out of the way.
    const bool replaces_own_file = namesOwnFile(own, moved_file) && moveOwnFileAside(own);
    if (win32::Status moved = placeFile(src_file_path, moved_file); !moved) {
      if (replaces_own_file) putOwnFileBack(own);
      run_log::fatal("Moving Failed: ", moved.error());
    }
    run_log::logLine("Moved: ", moved_file);
  }
}

[[noreturn]] void finishAndRelaunch(const std::string& src_path, const OwnFile& own) {
  if (win32::Status rm_err = fs::removeTree(src_path); !rm_err) {
    run_log::fatal("Failed to delete temp directory: ", rm_err.error());
  }
  run_log::logLine("Temporary directory has been deleted");
  deleteLeftoverOwnFile(own);

  if (win32::Status rm_marker_err = fs::removePath(".need_reboot"); !rm_marker_err) {
    run_log::abortRun("Failed to delete reboot marker: ", rm_marker_err.error());
  }
  run_log::logLine("Reebot marker has been deleted");

  const std::string fullManagerPath = managerPath();
  if (win32::Status manager = startManager(fullManagerPath); !manager) {
    run_log::fatal(manager.error());
  }
  run_log::plainLine("Brox Manager has been launched");
  run_log::exitProcess(0);
}

}  // namespace

int main() {
  // Nobody sees the launcher: no dialog may ever hold a run, for a drive without media or a crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  run_log::installFatalHandlers();
  // The launcher runs inside a folder that updates write into: load system DLLs from System32 only.
  win32::loadDllsFromSystemFolderOnly();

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

  run_log::logLine("Waiting wor shutdown Brox Manager");
  Sleep(kShutdownWaitMs);

  const PathList blocker_files = parseFile(blocker_file_path);
  if (blocker_files.error) run_log::fatal("CheckBlockerFiles: ", *blocker_files.error);
  checkBlockerFiles(blocker_files.entries);
  run_log::logLine("Blocking files checked");

  const PathList update_files = parseFile(file_info_path);
  if (update_files.error) {
    run_log::fatal("Retrieving the name of the update files: ", *update_files.error);
  }
  OwnFile own = findOwnFile();
  if (std::optional<Error> unsafe = findUnsafeEntry(update_files.entries, {path, own.name})) {
    run_log::fatal("Retrieving the name of the update files: ", *unsafe);
  }
  checkUpdateFiles(update_files.entries, src_path);

  moveFiles(update_files.entries, src_path, own);
  run_log::logLine("All files have been successfully moved");

  finishAndRelaunch(src_path, own);
}
