#include "rollback.h"

#include <string>
#include <vector>

#include "crypto.h"
#include "entry_check.h"
#include "file_system.h"
#include "hold_wait.h"
#include "installation_files.h"
#include "path_list.h"
#include "paths.h"
#include "rollback_plan.h"
#include "run_log.h"
#include "run_record.h"

namespace updater {
namespace {

namespace names = installation_files;
using rollback_plan::Action;
using rollback_plan::Step;

constexpr std::string_view kRefused = "Cannot roll back: ";
// The longest plan read back: a line for each entry of a list, which holds at most this.
constexpr size_t kLongestPlan = size_t{256} << 20;

std::string backupFile(std::string_view name) { return inFolder(names::kBackupFolder, name); }

[[noreturn]] void refuse(std::string_view reason) { run_log::fatal(kRefused, reason); }

// Only a backup made for this very update gives back the installation before it: it carries the
// identity that the update's run took from its staging into the record.
void checkBackupIsTheUpdates(const record_state::RecordState& record) {
  const fs::Result<std::optional<std::string>> kept =
      fs::readWholeFile(backupFile(names::kStagingIdentity), 1024);
  if (!kept) run_log::fatal(kRefused, kept.error());
  // The lists that say what to put back and what to remove come with the identity.
  if (!*kept || record.identity.empty() || fs::isMissing(backupFile(names::kListName)) ||
      fs::isMissing(backupFile(names::kAddedList))) {
    refuse("no backup of this update");
  }
  if (record_state::identityIn(**kept) != record.identity) {
    refuse("the backup belongs to another update");
  }
}

EntryList readList(const std::string& path) {
  PathList list = parseFile(path);
  if (list.error) run_log::fatal(kRefused, *list.error);
  return std::move(list.entries);
}

// The lists and the plan come from the disk, where a staging may have put them: no line may name
// a place outside the installation or a name that the launcher or the client owns.
void checkEntry(std::string_view entry, OwnFile& own) {
  const std::string_view file =
      rollback_plan::namesFolder(entry) ? entry.substr(0, entry.size() - 1) : entry;
  if (file.empty() || !passesEntryRules(file, {names::kBackupFolder, own.name}, own)) {
    refuse("unsafe path " + quoteForMessage(entry));
  }
}

// One of the backup's lists, every entry checked.
EntryList checkedList(std::string_view name, OwnFile& own) {
  EntryList entries = readList(backupFile(name));
  for (const std::string_view entry : entries) checkEntry(entry, own);
  return entries;
}

// Whether each entry's staged file is still in files_to_update: if so, the update never moved it.
// Without the list, the update had moved every file and begun to remove the folder.
std::vector<bool> stillStaged(const EntryList& entries) {
  const std::string update_folder(names::kUpdateFolder);
  const bool list_there = !fs::isMissing(inFolder(update_folder, names::kListName));
  std::vector<bool> staged;
  for (const std::string_view entry : entries) {
    staged.push_back(list_there && !rollback_plan::namesFolder(entry) &&
                     !fs::isMissing(inFolder(update_folder, entry)));
  }
  return staged;
}

// An appended record line, waited out past a passing hold.
void appendToRecord(const std::string& line) {
  if (win32::Status written = hold_wait::whileHeld(hold_policy::Operation::ordinary,
                                                   [&] { return run_record::append(line); });
      !written) {
    run_log::fatal("Cannot write the run record: ", written.error());
  }
}

// What to do, from the disk as the update left it, written down before anything changes, and
// named in the record by its SHA-256 once it is flushed: only a plan that the record names is
// this rollback's own.
std::vector<Step> decideSteps(OwnFile& own) {
  rollback_plan::Facts facts;
  const EntryList kept = checkedList(names::kListName, own);
  const EntryList added = checkedList(names::kAddedList, own);
  if (win32::Status linked = checkNoLinkedSource(kept, backupFile("")); !linked) {
    run_log::fatal(kRefused, linked.error());
  }
  facts.kept = kept.strings();
  facts.kept_staged = stillStaged(kept);
  facts.added = added.strings();
  facts.added_staged = stillStaged(added);
  std::vector<Step> steps = rollback_plan::plan(facts);
  const std::string plan_path(names::kRollbackPlan);
  const std::string plan = rollback_plan::format(steps);
  if (fs::Status written = hold_wait::whileHeld(
          hold_policy::Operation::ordinary, [&] { return fs::writeFileFlushed(plan_path, plan); });
      !written) {
    run_log::fatal(kRefused, written.error());
  }
  const std::string sha256 = platform::sha256Hex(plan);
  if (sha256.empty()) refuse("no SHA-256 of the plan from the system");
  appendToRecord(record_state::planLine(sha256));
  return steps;
}

// The plan that an ended rollback wrote down and named in the record, or a new one: a plan that
// the record does not name is no plan of this rollback's, and goes. Without a plan and without the
// backup, an ended rollback had done all but deleting the marker.
std::vector<Step> planOfRollback(const record_state::RecordState& record, OwnFile& own) {
  const std::string plan_path(names::kRollbackPlan);
  const fs::Result<std::optional<std::string>> written = fs::readWholeFile(plan_path, kLongestPlan);
  if (!written) run_log::fatal(kRefused, written.error());
  if (*written) {
    std::optional<std::vector<Step>> steps;
    if (!record.plan.empty() && platform::sha256Hex(**written) == record.plan) {
      steps = rollback_plan::parse(**written);
    }
    if (steps) {
      for (const Step& step : *steps) checkEntry(step.entry, own);
      return *steps;
    }
    if (fs::Status removed = hold_wait::whileHeld(hold_policy::Operation::ordinary,
                                                  [&] { return fs::removePath(plan_path); });
        !removed && !fs::meansNotFound(removed.error())) {
      run_log::fatal(kRefused, removed.error());
    }
  }
  if (fs::isMissing(std::string(names::kBackupFolder))) return {};
  return decideSteps(own);
}

// Puts one kept file back from the backup; one that an ended rollback put back is there already.
void restore(const std::string& entry, OwnFile& own) {
  const std::string kept = backupFile(entry);
  if (fs::isMissing(kept)) return;
  // The running launcher's file cannot be replaced, but it can be renamed out of the way.
  if (namesOwnFile(own, entry)) {
    if (fs::Status aside = hold_wait::whileHeld(hold_policy::Operation::ordinary,
                                                [&] { return moveOwnFileAside(own); });
        !aside) {
      run_log::fatal("Moving Failed: ", renameError(kept, entry, *aside.error().code));
    }
  }
  fs::Status moved = hold_wait::whileHeld(hold_policy::Operation::ordinary,
                                          [&] { return fs::moveReplacing(kept, entry); });
  if (!moved && fs::isMissing(entry)) {
    if (fs::Status made = fs::createFolders(parentFolder(entry)); made) {
      moved = hold_wait::whileHeld(hold_policy::Operation::ordinary,
                                   [&] { return fs::moveReplacing(kept, entry); });
    }
  }
  if (!moved) {
    if (own.moved_aside)
      (void)hold_wait::whileHeld(hold_policy::Operation::ordinary,
                                 [&] { return putOwnFileBack(own); });
    run_log::fatal("Moving Failed: ", moved.error());
  }
  run_log::logLine("Restored: ", entry);
}

// Whether a file that the update added but never moved is the empty placeholder of a failed move.
bool isPlaceholder(const std::string& entry) {
  const std::optional<std::wstring> path = platform::systemPath(entry);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return path && GetFileAttributesExW(path->c_str(), GetFileExInfoStandard, &data) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 &&
         data.nFileSizeLow == 0;
}

// Removes what the update added; one that an ended rollback removed is gone already.
void removeAdded(const std::string& entry) {
  fs::Status removed =
      hold_wait::whileHeld(hold_policy::Operation::ordinary, [&] { return fs::removePath(entry); });
  if (!removed && fs::meansNotFound(removed.error())) return;
  if (!removed) run_log::fatal(kRefused, removed.error());
  run_log::logLine("Removed: ", entry);
}

// A folder that the update's staging found missing goes once it is empty again.
void removeFolderIfEmpty(const std::string& folder) {
  const std::optional<std::wstring> path = platform::systemPath(folder);
  if (!path) return;
  const fs::Status removed = hold_wait::whileHeld(hold_policy::Operation::ordinary, [&] {
    return RemoveDirectoryW(path->c_str()) ? fs::Status()
                                           : win32::failure("remove", folder, GetLastError());
  });
  if (removed || fs::meansNotFound(removed.error()) ||
      removed.error().code == std::optional<std::uint32_t>(ERROR_DIR_NOT_EMPTY)) {
    return;
  }
  run_log::fatal(kRefused, removed.error());
}

void removeSourceFolders() {
  for (const std::string_view folder : {names::kUpdateFolder, names::kBackupFolder}) {
    if (fs::Status removed = fs::removeTree(std::string(folder) + "\\"); !removed) {
      run_log::fatal("Failed to delete temp directory: ", removed.error());
    }
  }
  run_log::logLine("Temporary directory has been deleted");
  if (fs::Status removed =
          hold_wait::whileHeld(hold_policy::Operation::ordinary,
                               [&] { return fs::removePath(std::string(names::kRollbackPlan)); });
      !removed && !fs::meansNotFound(removed.error())) {
    run_log::fatal(kRefused, removed.error());
  }
}

void deleteMarkerIfThere() {
  const fs::Status deleted = hold_wait::whileHeld(hold_policy::Operation::ordinary, [&] {
    return fs::removePath(std::string(names::kRebootMarker));
  });
  if (!deleted && fs::meansNotFound(deleted.error())) return;
  if (!deleted) run_log::fatal("Failed to delete reboot marker: ", deleted.error());
  run_log::logLine("Reebot marker has been deleted");
}

}  // namespace

void rollBack(const record_state::RecordState& record, OwnFile& own) {
  // A backup folder that is a link would give back files from outside the installation.
  if (win32::Status backup_folder =
          checkSourceFolder(std::string(names::kBackupFolder), backupFile(names::kListName));
      !backup_folder) {
    run_log::fatal(kRefused, backup_folder.error());
  }
  if (record.phase == record_state::Phase::failed) {
    checkBackupIsTheUpdates(record);
    // A backup whose lists the rules refuse is refused as one of another update is: untouched.
    for (const std::string_view list : {names::kListName, names::kAddedList}) {
      (void)checkedList(list, own);
    }
    run_record::markFailuresFromNow();
    appendToRecord(record_state::rollbackLine());
  } else if (record.phase == record_state::Phase::rollback_failed) {
    appendToRecord(record_state::retryLine());
  }
  run_log::logLine("Rolling back the failed update");
  for (const Step& step : planOfRollback(record, own)) {
    switch (step.action) {
      case Action::restore:
        restore(step.entry, own);
        break;
      case Action::remove:
        removeAdded(step.entry);
        break;
      case Action::remove_placeholder:
        if (isPlaceholder(step.entry)) removeAdded(step.entry);
        break;
      case Action::remove_folder:
        removeFolderIfEmpty(step.entry);
        break;
    }
  }
  removeSourceFolders();
  deleteMarkerIfThere();
}

}  // namespace updater
