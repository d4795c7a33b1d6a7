// The update launcher: started by the Brox Manager in its installation folder, it waits for the
// manager to exit, moves the staged files into place, cleans up and starts the manager again.
// Every step is recorded in launcher.log; any failure ends the run at once.

#include <string>
#include <vector>

#include "blocking_check.h"
#include "command_line.h"
#include "file_system.h"
#include "installation_files.h"
#include "manager_start.h"
#include "own_file.h"
#include "path_list.h"
#include "paths.h"
#include "record_state.h"
#include "rollback.h"
#include "run_log.h"
#include "run_record.h"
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
// never left half old and half new for a fault of the staging. A run that finishes an earlier one
// finds the staged files of the entries moved before gone; the result marks them, and only them.
std::vector<bool> checkUpdateFiles(const EntryList& update_files, const std::string& src_path,
                                   bool resumes) {
  const std::vector<bool> repeated =
      findRepeatedDestinations(update_files, win32::foldNonAsciiCase);
  std::vector<bool> moved_earlier(resumes ? update_files.size() : 0, false);
  std::string src_file_path;
  for (size_t i = 0; i < update_files.size(); ++i) {
    const std::string_view moved_file = update_files[i];
    if (moved_file.empty()) run_log::fatal(systemError("open", "", ERROR_FILE_NOT_FOUND));
    src_file_path.assign(src_path).append(moved_file);
    const win32::Result<bool> is_folder = fs::sourceIsFolder(src_file_path, moved_file);
    if (!is_folder) {
      if (resumes && fs::meansNotFound(is_folder.error())) {
        moved_earlier[i] = true;
        continue;
      }
      run_log::fatal("Moving Failed: ", is_folder.error());
    }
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
  return moved_earlier;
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

// The entry whose destination is the launcher's own file, unless an earlier run moved it.
std::optional<size_t> findOwnEntry(const EntryList& update_files,
                                   const std::vector<bool>& moved_earlier, OwnFile& own) {
  for (size_t i = 0; i < update_files.size(); ++i) {
    if (!moved_earlier.empty() && moved_earlier[i]) continue;
    if (namesOwnFile(own, update_files[i])) return i;
  }
  return std::nullopt;
}

// A running program's file cannot be replaced, but it can be renamed out of the way. This comes
// before every other move: a run that cannot make way for its successor ends with nothing moved.
void replaceOwnFile(std::string_view moved_file, const std::string& src_path, OwnFile& own) {
  const std::string src_file_path = src_path + std::string(moved_file);
  if (std::expected<void, DWORD> aside = moveOwnFileAside(own); !aside) {
    run_log::fatal("Moving Failed: ",
                   renameError(src_file_path, std::string(moved_file), aside.error()));
  }
  if (win32::Status moved = placeFile(src_file_path, moved_file); !moved) {
    putOwnFileBack(own);
    run_log::fatal("Moving Failed: ", moved.error());
  }
  run_log::logLine("Moved: ", moved_file);
}

void moveFiles(const EntryList& update_files, const std::string& src_path,
               const std::vector<bool>& moved_earlier, OwnFile& own) {
  const std::optional<size_t> own_entry = findOwnEntry(update_files, moved_earlier, own);
  if (own_entry) replaceOwnFile(update_files[*own_entry], src_path, own);
  std::string src_file_path;
  for (size_t i = 0; i < update_files.size(); ++i) {
    if (i == own_entry || (!moved_earlier.empty() && moved_earlier[i])) continue;
    const std::string_view moved_file = update_files[i];
    src_file_path.assign(src_path).append(moved_file);
    if (win32::Status moved = placeFile(src_file_path, moved_file); !moved) {
      run_log::fatal("Moving Failed: ", moved.error());
    }
    run_log::logLine("Moved: ", moved_file);
  }
}

// Deletes the reboot marker. A run that finishes an earlier one finds it gone when that run had
// deleted it already, and skips the step.
void deleteRebootMarker(bool resumes) {
  const std::string marker(installation_files::kRebootMarker);
  if (win32::Status rm_marker_err = fs::removePath(marker); !rm_marker_err) {
    if (resumes && fs::meansNotFound(rm_marker_err.error())) return;
    // The run ends here for good: no later run is to take it up.
    (void)run_record::remove();
    run_log::abortRun("Failed to delete reboot marker: ", rm_marker_err.error());
  }
  run_log::logLine("Reebot marker has been deleted");
}

// Everything is in place: once the record is gone, only the manager's start is left to do.
[[noreturn]] void relaunchManager() {
  const std::string fullManagerPath = managerPath();
  ManagerStart manager;
  const win32::Status prepared = prepareManagerStart(fullManagerPath, manager);
  if (win32::Status removed = run_record::remove(); !removed) {
    run_log::fatal("Cannot delete the run record: ", removed.error());
  }
  if (!prepared) run_log::fatal(prepared.error());
  if (win32::Status started = startManager(manager); !started) run_log::fatal(started.error());
  run_log::plainLine("Brox Manager has been launched");
  run_log::exitProcess(0);
}

[[noreturn]] void finishAndRelaunch(const std::string& src_path, const OwnFile& own, bool resumes) {
  if (win32::Status rm_err = fs::removeTree(src_path); !rm_err) {
    run_log::fatal("Failed to delete temp directory: ", rm_err.error());
  }
  run_log::logLine("Temporary directory has been deleted");
  deleteLeftoverOwnFile(own);

  deleteRebootMarker(resumes);

  relaunchManager();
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
  std::string_view operation;
  if (parsed.switches.downgrade_flag) {
    path = "backup";
    operation = installation_files::kDowngradeOperation;
  } else if (parsed.switches.update_flag) {
    path = "files_to_update";
    operation = installation_files::kUpdateOperation;
  } else {
    run_log::fatal("Uknown update operation");
  }
  const std::string src_path = path + "\\";
  const std::string file_info_path = path + "\\files";

  // One run at a time in an installation, held until the process ends, however it ends.
  const win32::Result<win32::UniqueFile> run_lock = run_record::lockInstallation();
  if (!run_lock) run_log::fatal("Cannot lock the installation: ", run_lock.error());

  // A record means that an earlier run began to move files and did not end well. A run that takes
  // it up marks it failed when it ends with a failure line, from its wait on; a rollback not yet
  // begun does so only once it has found the backup of this update.
  const win32::Result<std::optional<record_state::RecordState>> recorded = run_record::read();
  if (!recorded) run_log::fatal("Cannot read the run record: ", recorded.error());
  const record_state::Course course = record_state::courseOf(*recorded, operation);
  const bool resumes =
      course == record_state::Course::resume || course == record_state::Course::retry;
  if (resumes || (course == record_state::Course::roll_back &&
                  (*recorded)->phase != record_state::Phase::failed)) {
    run_record::markFailuresFromNow();
  }

  run_log::logLine("Waiting wor shutdown Brox Manager");
  Sleep(kShutdownWaitMs);

  const PathList blocker_files = parseFile(blocker_file_path);
  if (blocker_files.error) run_log::fatal("CheckBlockerFiles: ", *blocker_files.error);
  checkBlockerFiles(blocker_files.entries);
  run_log::logLine("Blocking files checked");

  if (course == record_state::Course::refuse) {
    run_log::fatal("Unfinished operation: ", record_state::unfinishedWord(**recorded));
  }
  if (course == record_state::Course::roll_back) {
    OwnFile own = findOwnFile();
    rollBack(**recorded, own);
    relaunchManager();
  }
  // A retry that the user asked for: the record no longer says failed once it goes on.
  if (course == record_state::Course::retry) {
    if (win32::Status written = run_record::append(record_state::retryLine()); !written) {
      run_log::fatal("Cannot write the run record: ", written.error());
    }
  }

  OwnFile own = findOwnFile();
  const PathList update_files = parseFile(file_info_path);
  // The earlier run had moved every file and begun to remove the source folder.
  if (resumes && update_files.error && fs::meansNotFound(*update_files.error)) {
    finishAndRelaunch(src_path, own, resumes);
  }
  if (update_files.error) {
    run_log::fatal("Retrieving the name of the update files: ", *update_files.error);
  }
  if (std::optional<Error> unsafe = findUnsafeEntry(update_files.entries, {path, own.name})) {
    run_log::fatal("Retrieving the name of the update files: ", *unsafe);
  }
  const std::vector<bool> moved_earlier = checkUpdateFiles(update_files.entries, src_path, resumes);

  if (!resumes) {
    // An update's record carries its staging's identity, which a rollback checks its backup by.
    const std::string identity =
        operation == installation_files::kUpdateOperation ? run_record::stagingIdentity(path) : "";
    if (win32::Status written = run_record::write(operation, identity); !written) {
      run_log::fatal("Cannot write the run record: ", written.error());
    }
    run_record::markFailuresFromNow();
  }
  moveFiles(update_files.entries, src_path, moved_earlier, own);
  run_log::logLine("All files have been successfully moved");

  finishAndRelaunch(src_path, own, resumes);
}
