// The fixed names in the installation folder that the launcher and the manager's side share. Every
// one is relative to the installation folder, the launcher's working directory.
#pragma once

#include <string_view>

namespace updater::installation_files {

inline constexpr std::string_view kRunLog = "launcher.log";
inline constexpr std::string_view kBlockingList = ".blocking_files";
inline constexpr std::string_view kRebootMarker = ".need_reboot";
inline constexpr std::string_view kUpdateFolder = "files_to_update";
inline constexpr std::string_view kBackupFolder = "backup";
// The list of a source folder, inside it.
inline constexpr std::string_view kListName = "files";

// The record of a run that has begun to move files: it outlives the source folder, so that a later
// run can tell "moved by an earlier run" from "never staged", and says how the run ended. Its
// first line is the operation's switch name, kUpdateOperation or kDowngradeOperation; the lines
// after it are record_state's.
inline constexpr std::string_view kRunRecord = ".launcher_record";
inline constexpr std::string_view kUpdateOperation = "update";
inline constexpr std::string_view kDowngradeOperation = "downgrade";

// Held, without sharing, by a running launcher for its whole run and deleted when it closes: one
// run at a time in an installation.
inline constexpr std::string_view kRunLock = ".launcher_lock";

// Written by the manager's side before it commits a staging, for the rollback of a failed update:
// the staging's identity, one random word, in the source folder and in the backup kept for it
// (the update's run copies it into the record); and in that backup, the list of what the update
// adds: its entries that were not installed, and the folders that it creates, ending in "/".
inline constexpr std::string_view kStagingIdentity = ".update_client.id";
inline constexpr std::string_view kAddedList = ".update_client.added";

// What a rollback is to do, decided before it changes anything: a rollback ended at any moment
// is finished from it.
inline constexpr std::string_view kRollbackPlan = ".launcher_rollback";

// What the launcher's own file is renamed to while an update replaces it: "<name>.old".
inline constexpr std::string_view kLeftoverSuffix = ".old";

}  // namespace updater::installation_files
