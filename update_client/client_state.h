// What the library's parts read of an installation's state and share: the last run, the facts of
// the pending rule, and the start of the launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_files.h"
#include "client_rules.h"
#include "handles.h"

namespace update_client {

// The installation at `folder` (absolute, or relative to the current folder), in full form and
// without a trailing separator; null when memory runs out. Nothing is checked or read.
UcInstallation* openInstallation(const std::wstring& folder);

// not_a_folder unless the installation's folder is there as a folder.
UcError checkInstallationFolder(const std::wstring& folder);

// blocking_file_refused for the first of `blocking_files` that the launcher's blocking check would
// fail on: refused by its spelling (blockingFileRefusal), or not there now as a file.
UcError checkBlockingFiles(const std::wstring& folder,
                           const std::vector<std::string>& blocking_files);

// The last run, from at most the last kLogTailLimit bytes of launcher.log (opened with full
// sharing, since a launcher may be writing it), the log's size, and where the tail's last line
// of a file done begins (lastProgressAt).
UcLastRun readLogTail(const std::wstring& folder, std::uint64_t* log_size, UcError* error,
                      std::optional<std::uint64_t>* last_progress);

// The facts of the pending rule, the last run and the log's size among them.
UpdateFacts readUpdateFacts(const std::wstring& folder, const UcLastRun& last_run,
                            std::uint64_t log_size, UcError* error);

struct LogState;

// launcher.log, then the facts, read in that order; a run record whose work is done is deleted
// (while no launcher holds the lock) and left out of the facts.
UpdateFacts readInstallation(const std::wstring& folder, LogState* log, UcError* error);

// The same while no launcher holds the installation's lock; launcher_running otherwise.
UpdateFacts readIdleInstallation(const std::wstring& folder, UcError* error);

// What a call that starts over does with a committed staging whose run failed before its run
// record: a new staging replaces it (and says so); a downgrade leaves it to the application.
enum class FailedStaging { replaced, refused };

// Refuses what no staging may start over: a running launcher, a run record (an update pending or
// left unfinished by a failed run), a pending update, and with FailedStaging::refused a committed
// staging whose run failed (update_unfinished).
UcError refuseBusyInstallation(const std::wstring& folder, FailedStaging failed_staging);

// Takes the installation's staging lock, held until the process ends or the owner closes it.
UcError takeStagingLock(const std::wstring& folder, UniqueFile* lock);

// Removes what an abandoned or failed staging left: the private folders and temporary files, and
// a source folder, marker or list that no pending update owns; says in `replaced` what it removed.
UcError clearAbandonedStaging(const std::wstring& folder, UcReplaced* replaced);

// The earlier backup that a commit sets aside until its commit point: put back in place of the
// commit's own when the commit ended before its commit point (its private folder is still there),
// otherwise renamed to .update_client.to_delete and deleted. What a deletion left under that
// name is deleted again, and never put back. Call under the staging lock.
UcError settleBackups(const std::wstring& folder);

// Notes the committed update as the last finished one once its run is seen done (the library's
// note, .update_client.last_update). Call under the staging lock.
UcError noteFinishedUpdate(const std::wstring& folder);

// Before the launcher is started to put the backup back (a rollback or a downgrade): the release
// that the backup records, copied beside it (.update_client.restoring), since the run deletes it.
UcError noteRestoring(const std::wstring& folder);

// Once that run is seen finished (restoreFinished): the backup's release is the installed one, and
// the release of the update that it undid is remembered as rolled back. Call under the staging
// lock.
UcError noteRestoredRelease(const std::wstring& folder);

// The download cache of a committed staging removed once the launcher has taken that staging
// (its update is done, or undone). Call under the staging lock.
void clearFinishedDownload(const std::wstring& folder);

// A test's hook, called after each step of a commit ("list", "backup_written", "backup_aside",
// "backup", "blocking_files", "need_reboot", "commit_point", "earlier_backup_to_delete"): a test
// program passes one to end itself at a step. None by default. Set before any staging begins:
// every thread's commit reads it, unguarded.
using CommitStepHook = std::function<void(std::string_view step)>;
void setCommitStepHook(CommitStepHook hook);

// Starts launcher.exe, or launcher.exe.old when launcher.exe is missing or not a whole program
// (an update that replaced the launcher was ended halfway) and that one is.
UcStarted startLauncher(const std::wstring& folder, UcOperation operation);
// launcher_missing unless launcher.exe or launcher.exe.old could be started.
UcError findRunnableLauncher(const std::wstring& folder);

}  // namespace update_client
