// The registry of the names that the launcher and the update client own in the installation
// folder: every file and folder that either creates, writes, renames or deletes there is one of the
// fixed names below or matches one of the patterns (a reserved prefix, the launcher's leftover), so
// that isOwnedName tells them all. Every one is relative to the installation folder, the
// launcher's working directory. The entry rules of every operation refuse an entry whose first
// element is owned.
#pragma once

#include <array>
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

// Prefixes reserved to the launcher (its record, lock and plan) and to the update client (every
// name of its own, in the installation and inside the source folders).
inline constexpr std::string_view kLauncherPrefix = ".launcher_";
inline constexpr std::string_view kClientPrefix = ".update_client";

// The update client's own names.
inline constexpr std::string_view kStagingLock = ".update_client.lock";
inline constexpr std::string_view kPrivateUpdate = ".update_client.staging";
inline constexpr std::string_view kPrivateBackup = ".update_client.backup";
inline constexpr std::string_view kOldBackup = ".update_client.old_backup";
// The earlier backup on its way to deletion: never put back.
inline constexpr std::string_view kToDelete = ".update_client.to_delete";
// The identity of the last update committed with a backup and seen finished.
inline constexpr std::string_view kLastUpdate = ".update_client.last_update";
inline constexpr std::string_view kReported = ".update_client.reported";
// The size of launcher.log when the staging in files_to_update was committed: a failure line
// written after it is the failure of that staging's run, one before it is not.
inline constexpr std::string_view kCommitted = ".update_client.committed";
// Inside a backup: "size<TAB>entry" for every file kept.
inline constexpr std::string_view kBackupSizes = ".update_client.sizes";
// Inside a backup kept by a staging from a release store: the release that the backup puts back
// and the release of the update that it belongs to ("<restored><TAB><update>").
inline constexpr std::string_view kBackupRelease = ".update_client.release";
// That file of the backup, copied beside it when the launcher is started to put the backup back:
// the launcher deletes the backup, and the library learns only afterwards that it was put back.
inline constexpr std::string_view kRestoring = ".update_client.restoring";
// The objects of a release being downloaded from a store at a URL ("<sha256>.part" while it
// comes, "<sha256>" once checked), and, from the commit of their staging until its update is seen
// done, under the second name.
inline constexpr std::string_view kDownload = ".update_client.download";
inline constexpr std::string_view kStagedDownload = ".update_client.download.staged";
// A file written under this name followed by its own, then renamed to its own.
inline constexpr std::string_view kTemporaryPrefix = ".update_client.tmp.";

// The owned names that no prefix covers, and the reserved prefixes.
inline constexpr std::array<std::string_view, 5> kOwnedNames = {
    kRunLog, kBlockingList, kRebootMarker, kUpdateFolder, kBackupFolder};
inline constexpr std::array<std::string_view, 2> kOwnedPrefixes = {kLauncherPrefix, kClientPrefix};

// Whether a name at the top of the installation is owned: one of kOwnedNames, a name that begins
// with a reserved prefix, or "<own_file_name>.old" (none when `own_file_name` is empty), compared
// in ASCII case and less trailing dots and spaces, as Windows compares names. A short name is not
// resolved here. Allocates nothing: the entry check asks it for every entry.
bool isOwnedName(std::string_view name, std::string_view own_file_name);

}  // namespace updater::installation_files
