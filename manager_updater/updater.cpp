// The update launcher: started by the Brox Manager in its installation folder, it waits for the
// manager to exit, moves the staged files into place, cleans up and starts the manager again.
// Every step is recorded in launcher.log; any failure ends the run, once a refusal that a program
// holding the file for a moment causes has been waited out (hold_wait).

#include <string>
#include <vector>

#include "blocking_check.h"
#include "command_line.h"
#include "entry_check.h"
#include "file_system.h"
#include "hold_wait.h"
#include "installation_files.h"
#include "manager_start.h"
#include "own_file.h"
#include "path_list.h"
#include "paths.h"
#include "process.h"
#include "record_state.h"
#include "rollback.h"
#include "run_log.h"
#include "run_record.h"
#include "win32_result.h"

using namespace updater;
using hold_policy::Operation;
using hold_wait::whileHeld;

namespace {

constexpr DWORD kShutdownWaitMs = 3000;
// What a finished run could not delete; the run still counts as done.
constexpr std::string_view kLeftBehind = "Left behind: ";

// Makes sure a file exists at `file_path` for the move to replace, creating its folders first. No
// placeholder for a launcher's file: a run ended before the move would leave an empty program
// there, which the manager would then start.
void createIfNotExist(std::string_view file_path, bool with_placeholder) {
  if (!fs::isMissing(file_path)) return;
  const std::string dir = parentFolder(file_path);
  if (fs::isMissing(dir)) {
    if (win32::Status made = whileHeld(Operation::ordinary, [&] { return fs::createFolders(dir); });
        !made) {
      run_log::fatal(made.error());
    }
  }
  if (!with_placeholder) return;
  const std::string placeholder(file_path);
  if (win32::Status placed =
          whileHeld(Operation::ordinary, [&] { return fs::createEmptyFile(placeholder); });
      !placed) {
    run_log::fatal(placed.error());
  }
}

// Moves one file into place. Most destinations exist, or at least their folder does, so the move
// is tried first; only when it fails are the folders and the placeholder made, a read-only
// destination made writable, and the move tried again, which ends exactly as making them first
// would have. A refusal that a passing hold causes is waited out.
win32::Status placeFile(std::string_view src_file_path, std::string_view moved_file,
                        const OwnFile& own) {
  win32::Status moved = fs::moveReplacing(src_file_path, moved_file);
  if (moved) return moved;
  createIfNotExist(moved_file, !isLauncherFileName(own, moved_file));
  // Read-only is no hold: it is cleared at once, before any waiting.
  (void)fs::clearReadOnlyInTheWay(moved_file, moved.error());
  return whileHeld(Operation::ordinary,
                   [&] { return fs::moveReplacing(src_file_path, moved_file); });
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
  if (win32::Status aside = whileHeld(Operation::ordinary, [&] { return moveOwnFileAside(own); });
      !aside) {
    run_log::fatal("Moving Failed: ",
                   renameError(src_file_path, std::string(moved_file), *aside.error().code));
  }
  // No placeholder: a launcher's file is whole or not there, never empty.
  if (win32::Status moved = whileHeld(Operation::ordinary,
                                      [&] { return fs::moveReplacing(src_file_path, moved_file); });
      !moved) {
    (void)whileHeld(Operation::ordinary, [&] { return putOwnFileBack(own); });
    run_log::fatal("Moving Failed: ", moved.error());
  }
  run_log::logLine("Moved: ", moved_file);
}

void moveFiles(const EntryList& update_files, const WrittenDestinations& written,
               const std::string& src_path, const std::vector<bool>& moved_earlier, OwnFile& own) {
  const std::optional<size_t> own_entry = findOwnEntry(update_files, moved_earlier, own);
  if (own_entry) replaceOwnFile(update_files[*own_entry], src_path, own);
  std::string src_file_path;
  for (size_t i = 0; i < update_files.size(); ++i) {
    if (i == own_entry || (!moved_earlier.empty() && moved_earlier[i])) continue;
    const std::string_view moved_file = update_files[i];
    src_file_path.assign(src_path).append(moved_file);
    if (win32::Status moved = placeFile(src_file_path, written.of(update_files, i), own); !moved) {
      run_log::fatal("Moving Failed: ", moved.error());
    }
    run_log::logLine("Moved: ", moved_file);
  }
}

// Deletes the reboot marker. A run that finishes an earlier one finds it gone when that run had
// deleted it already, and skips the step.
void deleteRebootMarker(bool resumes) {
  const std::string marker(installation_files::kRebootMarker);
  if (win32::Status rm_marker_err =
          whileHeld(Operation::ordinary, [&] { return fs::removePath(marker); });
      !rm_marker_err) {
    if (resumes && fs::meansNotFound(rm_marker_err.error())) return;
    // The run ends here for good: no later run is to take it up.
    (void)whileHeld(Operation::ordinary, [] { return run_record::remove(); });
    run_log::abortRun("Failed to delete reboot marker: ", rm_marker_err.error());
  }
  run_log::logLine("Reebot marker has been deleted");
}

// Everything is in place: once the record is gone, only the manager's start is left to do.
[[noreturn]] void relaunchManager() {
  const std::string fullManagerPath = managerPath();
  ManagerStart manager;
  const win32::Status prepared = prepareManagerStart(fullManagerPath, manager);
  // A record that cannot go leaves nothing undone: a later start of the manager knows it by the
  // missing source folder and marker.
  if (win32::Status removed = whileHeld(Operation::ordinary, [] { return run_record::remove(); });
      !removed) {
    run_log::logLine(kLeftBehind, removed.error());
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
  if (win32::Status left =
          whileHeld(Operation::ordinary, [&] { return deleteLeftoverOwnFile(own); });
      !left) {
    run_log::logLine(kLeftBehind, left.error());
  }

  deleteRebootMarker(resumes);

  relaunchManager();
}

}  // namespace

int main() {
  // Nobody sees the launcher: no dialog may ever hold a run, for a drive without media or a crash.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  run_log::installFatalHandlers();
  // The launcher runs inside a folder that updates write into: load system DLLs from System32 only.
  platform::loadDllsFromSystemFolderOnly();

  if (std::optional<Error> log_error = run_log::open()) run_log::fatalOpening(*log_error);

  const SwitchParse parsed = parseSwitches(splitCommandLine(platform::commandLine()));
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
  const win32::Result<platform::UniqueFile> run_lock = run_record::lockInstallation();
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
    if (win32::Status written = whileHeld(
            Operation::ordinary, [] { return run_record::append(record_state::retryLine()); });
        !written) {
      run_log::fatal("Cannot write the run record: ", written.error());
    }
  }

  OwnFile own = findOwnFile();
  if (win32::Status own_folder = checkSourceFolder(path, file_info_path); !own_folder) {
    run_log::fatal("Retrieving the name of the update files: ", own_folder.error());
  }
  const PathList update_files = parseFile(file_info_path);
  // The earlier run had moved every file and begun to remove the source folder.
  if (resumes && update_files.error && fs::meansNotFound(*update_files.error)) {
    finishAndRelaunch(src_path, own, resumes);
  }
  if (update_files.error) {
    run_log::fatal("Retrieving the name of the update files: ", *update_files.error);
  }
  const win32::Result<WrittenDestinations> written =
      findUnsafeEntry(update_files.entries, {path, own.name}, own);
  if (!written) run_log::fatal("Retrieving the name of the update files: ", written.error());
  const std::vector<bool> moved_earlier =
      checkUpdateFiles(update_files.entries, *written, src_path, resumes);

  if (!resumes) {
    // An update's record carries its staging's identity, which a rollback checks its backup by.
    const std::string identity =
        operation == installation_files::kUpdateOperation ? run_record::stagingIdentity(path) : "";
    if (win32::Status written =
            whileHeld(Operation::ordinary, [&] { return run_record::write(operation, identity); });
        !written) {
      run_log::fatal("Cannot write the run record: ", written.error());
    }
    run_record::markFailuresFromNow();
  }
  moveFiles(update_files.entries, *written, src_path, moved_earlier, own);
  run_log::logLine("All files have been successfully moved");

  finishAndRelaunch(src_path, own, resumes);
}
