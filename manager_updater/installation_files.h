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
// run can tell "moved by an earlier run" from "never staged". It holds the operation's switch name,
// kUpdateOperation or kDowngradeOperation, and nothing else.
inline constexpr std::string_view kRunRecord = ".launcher_record";
inline constexpr std::string_view kUpdateOperation = "update";
inline constexpr std::string_view kDowngradeOperation = "downgrade";

// Held, without sharing, by a running launcher for its whole run and deleted when it closes: one
// run at a time in an installation.
inline constexpr std::string_view kRunLock = ".launcher_lock";

// What the launcher's own file is renamed to while an update replaces it: "<name>.old".
inline constexpr std::string_view kLeftoverSuffix = ".old";

}  // namespace updater::installation_files
