// Staging an update so that a crash at any moment leaves either no staging or a complete one, and
// the downgrade that puts the kept backup back.
#include <new>

#include "client_calls.h"
#include "client_state.h"
#include "installation_files.h"
#include "paths.h"
#include "start_guard.h"

namespace update_client {
namespace {

namespace names = updater::installation_files;

CommitStepHook commit_step_hook;

void commitStepDone(std::string_view step) {
  if (commit_step_hook) commit_step_hook(step);
}

std::wstring at(const std::wstring& folder, std::string_view name) {
  return joinPath(folder, name);
}

UcError withCode(UcCode code, std::string path) {
  UcError error;
  error.code = code;
  error.path = std::move(path);
  return error;
}

// 64 hexadecimal digits, in lower case; empty when `sha256` is not that.
std::string normalSha256(std::string_view sha256) {
  if (sha256.size() != 64) return {};
  std::string normal;
  for (const char c : sha256) {
    if (c >= 'A' && c <= 'F') {
      normal += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      normal += c;
    } else {
      return {};
    }
  }
  return normal;
}

// The checks before a file is written: a safe entry, not added before, a well-formed SHA-256.
UcError checkNewEntry(const UcStaging& staging, const std::string& entry, std::string_view sha256,
                      std::string* key) {
  const std::wstring& folder = staging.installation->folder;
  if (!isAcceptedEntry(entry)) return withCode(UcCode::unsafe_entry, entry);
  if (entry.find('~') != std::string::npos) {
    // As the launcher does: a short name must name something that exists, since a file that the
    // launcher makes may come to bear it.
    const std::string resolved = resolveShortNames(folder, entry);
    if (!isAcceptedEntry(resolved) || updater::hasShortNameElement(resolved)) {
      return withCode(UcCode::unsafe_entry, entry);
    }
  }
  if (normalSha256(sha256).empty()) {
    UcError error = withCode(UcCode::bad_sha256, entry);
    error.expected = sha256;
    return error;
  }
  updater::formDestinationKey(entry, *key);
  if (staging.keys.contains(*key)) return withCode(UcCode::repeated_entry, entry);
  return {};
}

// A size and SHA-256 found against the expected ones: a mismatch names the entry and both.
UcError compareWithExpected(const std::string& entry, std::uint64_t size, const std::string& sha256,
                            std::uint64_t expected_size, std::string_view expected_sha256) {
  UcError error;
  if (size != expected_size) {
    error = withCode(UcCode::size_mismatch, entry);
    error.expected = std::to_string(expected_size);
    error.found = std::to_string(size);
  } else if (sha256 != normalSha256(expected_sha256)) {
    error = withCode(UcCode::sha256_mismatch, entry);
    error.expected = normalSha256(expected_sha256);
    error.found = sha256;
  }
  return error;
}

// Reads the written file back from disk and compares it with what was expected; a file that
// does not match is removed, so that nothing of it can be committed.
UcError verifyStaged(UcStaging& staging, const std::string& entry, const std::wstring& path,
                     std::uint64_t expected_size, std::string_view expected_sha256,
                     std::string key) {
  std::uint64_t size = 0;
  std::string sha256;
  UcError error = hashFile(path, &size, &sha256);
  if (error.ok()) error = compareWithExpected(entry, size, sha256, expected_size, expected_sha256);
  if (!error.ok()) {
    (void)removeAll(path);
    return error;
  }
  staging.entries.push_back(entry);
  staging.list += entry + "\n";
  staging.keys.insert(std::move(key));
  return {};
}

std::string listOf(const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& entry : entries) list += entry + "\n";
  return list;
}

// What the update adds to the installation as it stands: its entries that are not installed, and
// the folders above them that are missing, as "folder/", each once. A rollback removes them.
std::string addedList(const std::wstring& folder, const std::vector<std::string>& entries) {
  std::string list;
  std::set<std::string> folders;
  for (const std::string& entry : entries) {
    if (pathExists(joinPath(folder, entry))) continue;
    for (std::size_t end = entry.find_first_of("/\\"); end != std::string::npos;
         end = entry.find_first_of("/\\", end + 1)) {
      const std::string above = entry.substr(0, end);
      if (!pathExists(joinPath(folder, above)) && folders.insert(above).second) {
        list += above + "/\n";
      }
    }
    list += entry + "\n";
  }
  return list;
}

// The installed files that the update replaces, copied into a private folder with their
// attributes, last-write times, list and sizes, and what a rollback of this update needs: the
// identity that ties this backup to the staging, and what the update adds.
UcError writeBackup(const std::wstring& folder, const std::vector<std::string>& entries,
                    const std::string& identity, const std::string& release) {
  const std::wstring private_backup = at(folder, own_files::kPrivateBackup);
  if (UcError error = removeAll(private_backup); !error.ok()) return error;
  if (!CreateDirectoryW(private_backup.c_str(), nullptr)) {
    return systemError("mkdir", private_backup, GetLastError());
  }
  std::vector<std::string> kept;
  std::string sizes;
  for (const std::string& entry : entries) {
    const std::wstring installed = joinPath(folder, entry);
    if (!pathExists(installed) || isFolder(installed)) continue;  // new in the update
    const std::wstring copy = joinPath(private_backup, entry);
    std::uint64_t size = 0;
    if (UcError error = createParentFolders(copy); !error.ok()) return error;
    if (UcError error = copyFlushed(installed, copy, &size); !error.ok()) return error;
    // A rollback or a downgrade gives the file back as it was, read-only or hidden as it was.
    if (UcError error = copyTimeAndAttributes(installed, copy); !error.ok()) return error;
    kept.push_back(entry);
    sizes += std::to_string(size) + "\t" + entry + "\n";
  }
  if (UcError error = replaceFlushed(joinPath(private_backup, own_files::kBackupSizes), sizes);
      !error.ok()) {
    return error;
  }
  if (UcError error = replaceFlushed(joinPath(private_backup, names::kListName), listOf(kept));
      !error.ok()) {
    return error;
  }
  if (UcError error =
          replaceFlushed(joinPath(private_backup, names::kAddedList), addedList(folder, entries));
      !error.ok()) {
    return error;
  }
  if (!release.empty()) {
    if (UcError error = replaceFlushed(joinPath(private_backup, names::kBackupRelease), release);
        !error.ok()) {
      return error;
    }
  }
  if (UcError error = replaceFlushed(joinPath(private_backup, names::kStagingIdentity), identity);
      !error.ok()) {
    return error;
  }
  commitStepDone("backup_written");
  return {};
}

// The earlier backup waits, whole, under its own name until the commit point: a commit ended
// before it puts it back, one that passes it deletes it.
UcError setEarlierBackupAside(const std::wstring& folder) {
  const std::wstring backup = at(folder, names::kBackupFolder);
  if (!isFolder(backup)) return {};
  if (UcError error = renameFolder(backup, at(folder, own_files::kOldBackup)); !error.ok()) {
    return error;
  }
  commitStepDone("backup_aside");
  return {};
}

// The earlier backup once the commit point has passed: renamed, in one rename, to the name that
// says it is to be deleted, so that nothing takes it for a backup again, however its deletion
// ends.
UcError markEarlierBackupForDeletion(const std::wstring& folder) {
  const std::wstring old_backup = at(folder, own_files::kOldBackup);
  if (!isFolder(old_backup)) return {};
  const std::wstring to_delete = at(folder, own_files::kToDelete);
  if (UcError error = removeAll(to_delete); !error.ok()) return error;
  return renameFolder(old_backup, to_delete);
}

// A commit ended before its commit point: the backup that it kept goes, and the earlier one comes
// back.
UcError putEarlierBackupBack(const std::wstring& folder) {
  const std::wstring backup = at(folder, names::kBackupFolder);
  const std::wstring old_backup = at(folder, own_files::kOldBackup);
  UcError error;
  const std::string staging_identity =
      readSmallFile(joinPath(at(folder, own_files::kPrivateUpdate), names::kStagingIdentity),
                    &error)
          .value_or("");
  const std::string backup_identity =
      readSmallFile(joinPath(backup, names::kStagingIdentity), &error).value_or("");
  if (!error.ok()) return error;
  const bool commits_own = !staging_identity.empty() && backup_identity == staging_identity;
  if (isFolder(old_backup) || commits_own) {
    if (UcError removed = removeAll(backup); !removed.ok()) return removed;
  }
  if (!isFolder(old_backup)) return {};
  return renameFolder(old_backup, backup);
}

// The library's note of the last update; an empty one where there is none.
LastUpdateNote readNote(const std::wstring& folder, UcError* error) {
  return readLastUpdateNote(readSmallFile(at(folder, own_files::kLastUpdate), error).value_or(""));
}

UcError writeNote(const std::wstring& folder, const LastUpdateNote& note) {
  return replaceFlushed(at(folder, own_files::kLastUpdate), lastUpdateNoteText(note));
}

// A folder (or file) named backup without a list is the installation's own: no commit may set it
// aside and delete it.
UcError refuseForeignBackup(const std::wstring& folder) {
  const std::wstring backup = at(folder, names::kBackupFolder);
  if (!pathExists(backup) || pathExists(joinPath(backup, names::kListName))) return {};
  return withCode(UcCode::foreign_backup_folder, toUtf8(backup));
}

// Removes what a commit wrote before its commit point, the private folder of the staged files
// aside: the new backup, with the earlier one put back, the temporary files, and the marker and
// list while no source folder has been committed.
UcError removeCommitWrites(const std::wstring& folder) {
  UcError first = settleBackups(folder);
  const auto remove = [&](const std::wstring& path) {
    if (UcError error = removeAll(path); first.ok()) first = error;
  };
  remove(at(folder, own_files::kPrivateBackup));
  for (const std::string_view name : {names::kBlockingList, names::kRebootMarker}) {
    remove(at(folder, std::string(own_files::kTemporaryPrefix) + std::string(name)));
    if (!isFolder(at(folder, names::kUpdateFolder))) remove(at(folder, name));
  }
  return first;
}

// Removes what a staging wrote before its commit point. The private folder goes last: while it is
// there, the next call knows that no commit passed its commit point.
UcError removeUncommitted(const std::wstring& folder) {
  if (UcError error = removeCommitWrites(folder); !error.ok()) return error;
  return removeAll(at(folder, own_files::kPrivateUpdate));
}

// The list of the application's files that the launcher finds closed, and the marker.
UcError writeHandOverFiles(const std::wstring& folder,
                           const std::vector<std::string>& blocking_files) {
  if (UcError error = replaceFlushed(at(folder, names::kBlockingList), listOf(blocking_files));
      !error.ok()) {
    return error;
  }
  commitStepDone("blocking_files");
  if (UcError error = replaceFlushed(at(folder, names::kRebootMarker), ""); !error.ok()) {
    return error;
  }
  commitStepDone("need_reboot");
  return {};
}

// The size of launcher.log now; 0 without one.
std::uint64_t logSize(const std::wstring& folder) {
  const std::optional<PathFacts> log = pathFacts(joinPath(folder, names::kRunLog));
  return log ? log->size : 0;
}

UcError commitStaging(UcStaging& staging, const UcCommitOptions& options) {
  const std::wstring& folder = staging.installation->folder;
  const std::wstring private_update = at(folder, own_files::kPrivateUpdate);
  if (UcError error = replaceFlushed(joinPath(private_update, names::kListName), staging.list);
      !error.ok()) {
    return error;
  }
  commitStepDone("list");
  // The staging's identity, which the launcher's run copies into its record: a rollback uses only
  // the backup that carries the same one.
  const std::string identity = randomIdentity();
  if (identity.empty()) return systemError("BCryptGenRandom", private_update, ERROR_NOT_SUPPORTED);
  if (UcError error = replaceFlushed(joinPath(private_update, names::kStagingIdentity), identity);
      !error.ok()) {
    return error;
  }
  if (UcError error = refuseForeignBackup(folder); !error.ok()) return error;
  if (options.keep_backup) {
    if (UcError error = writeBackup(folder, staging.entries, identity, staging.backup_release);
        !error.ok()) {
      return error;
    }
  }
  if (UcError error = setEarlierBackupAside(folder); !error.ok()) return error;
  if (options.keep_backup) {
    if (UcError error =
            renameFolder(at(folder, own_files::kPrivateBackup), at(folder, names::kBackupFolder));
        !error.ok()) {
      return error;
    }
    commitStepDone("backup");
  }
  if (UcError error = writeHandOverFiles(folder, options.blocking_files); !error.ok()) {
    return error;
  }
  UcError unread;
  const LastUpdateNote note = readNote(folder, &unread);
  if (!unread.ok()) return unread;
  if (UcError error =
          writeNote(folder, noteOfCommit(note, options.keep_backup ? identity : std::string()));
      !error.ok()) {
    return error;
  }
  // A failure line that a run writes after this is this staging's: one before it is not. The one
  // note of the log's size at the commit, which the pending rule reads.
  if (UcError error =
          replaceFlushed(at(folder, own_files::kCommitted), std::to_string(logSize(folder)));
      !error.ok()) {
    return error;
  }
  if (UcError error = noteCommit(folder); !error.ok()) return error;
  // The commit point: before this rename no staging is found, after it a complete one.
  if (UcError error = renameFolder(private_update, at(folder, names::kUpdateFolder)); !error.ok()) {
    return error;
  }
  commitStepDone("commit_point");
  // Past the commit point: the earlier backup is to be deleted. What stays is deleted by the next
  // call that finds it, and never put back.
  if (markEarlierBackupForDeletion(folder).ok()) {
    commitStepDone("earlier_backup_to_delete");
    (void)removeAll(at(folder, own_files::kToDelete));
  }
  return {};
}

// Checks a kept backup against its list and sizes: every listed file there, at its kept size.
UcError checkBackup(const std::wstring& folder) {
  const std::wstring backup = at(folder, names::kBackupFolder);
  UcError error;
  const std::optional<std::string> list = readSmallFile(joinPath(backup, names::kListName), &error);
  const std::optional<std::string> sizes =
      readSmallFile(joinPath(backup, own_files::kBackupSizes), &error);
  if (!error.ok()) return error;
  error = withCode(UcCode::no_backup, toUtf8(backup));
  if (!list || !sizes) {
    error.found = "no list or no sizes";
    return error;
  }
  std::string expected_list;
  std::size_t start = 0;
  while (start < sizes->size()) {
    std::size_t end = sizes->find('\n', start);
    if (end == std::string::npos) end = sizes->size();
    const std::string line = sizes->substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      error.found = "a damaged size list";
      return error;
    }
    const std::string entry = line.substr(tab + 1);
    expected_list += entry + "\n";
    const std::optional<std::uint64_t> size = regularFileSize(joinPath(backup, entry));
    if (!size) {
      error.found = entry + " is missing";
      return error;
    }
    if (std::to_string(*size) != line.substr(0, tab)) {
      error.found =
          entry + " has " + std::to_string(*size) + " bytes, kept with " + line.substr(0, tab);
      return error;
    }
  }
  if (expected_list != *list) {
    error.found = "the list and the sizes differ";
    return error;
  }
  return {};
}

// Refuses a backup that is not the last finished update's, as the library's note tells.
UcError checkBackupOwner(const std::wstring& folder) {
  const std::wstring backup = at(folder, names::kBackupFolder);
  UcError error;
  const LastUpdateNote note = readNote(folder, &error);
  const std::string identity =
      readSmallFile(joinPath(backup, names::kStagingIdentity), &error).value_or("");
  if (!error.ok()) return error;
  const std::string refusal = backupRefusal(note, isFolder(backup), identity);
  if (refusal.empty()) return {};
  error = withCode(UcCode::no_backup, toUtf8(backup));
  error.found = refusal;
  return error;
}

// Writes a file into the private folder with `write`, then reads it back and checks it.
template <typename Write>
UcError addFile(UcStaging& staging, const std::string& entry, std::string_view sha256,
                std::uint64_t size, Write&& write) {
  std::string key;
  if (UcError error = checkNewEntry(staging, entry, sha256, &key); !error.ok()) return error;
  const std::wstring path =
      joinPath(at(staging.installation->folder, own_files::kPrivateUpdate), entry);
  if (UcError error = createParentFolders(path); !error.ok()) return error;
  if (UcError error = write(path); !error.ok()) {
    (void)removeAll(path);
    return error;
  }
  return verifyStaged(staging, entry, path, size, sha256, std::move(key));
}

// A staging that could not add a file is not committed: an update without it would be
// incomplete.
UcError keepFailure(UcStaging& staging, UcError error) {
  if (!error.ok() && staging.failed.ok()) staging.failed = error;
  return error;
}

}  // namespace

UcError takeStagingLock(const std::wstring& folder, UniqueFile* lock) {
  const std::wstring path = at(folder, own_files::kStagingLock);
  // No sharing and deleted on close: the system lets go of it when the process ends, however.
  *lock =
      UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (*lock) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
    return withCode(UcCode::staging_busy, toUtf8(folder));
  }
  return systemError("open", path, code);
}

UcError settleBackups(const std::wstring& folder) {
  // Only a commit that has not passed its commit point leaves its private folder.
  const UcError settled = isFolder(at(folder, own_files::kPrivateUpdate))
                              ? putEarlierBackupBack(folder)
                              : markEarlierBackupForDeletion(folder);
  if (!settled.ok()) return settled;
  // What a deletion cut or refused left: tried again by every call, never put back.
  (void)removeAll(at(folder, own_files::kToDelete));
  return {};
}

UcError noteFinishedUpdate(const std::wstring& folder) {
  UcError error;
  const LastUpdateNote note = readNote(folder, &error);
  if (!error.ok()) return error;
  const UpdateFacts facts = readUpdateFacts(folder, {}, 0, &error);
  if (!error.ok()) return error;
  const std::optional<LastUpdateNote> finished =
      noteOfFinish(note, facts, isFolder(at(folder, own_files::kPrivateUpdate)));
  return finished ? writeNote(folder, *finished) : UcError{};
}

UcError clearAbandonedStaging(const std::wstring& folder, UcReplaced* replaced) {
  if (UcError error = settleBackups(folder); !error.ok()) return error;
  // No update is pending here: a source folder is one whose run failed, which the application
  // replaces by beginning a new staging.
  const std::wstring update_folder = at(folder, names::kUpdateFolder);
  if (isFolder(update_folder) && pathExists(at(folder, names::kRebootMarker))) {
    replaced->failed_update = true;
  }
  if (UcError error = removeAll(update_folder); !error.ok()) return error;
  // The note of an earlier commit: the next commit writes its own. So does a put-back that never
  // ran: the backup that it named goes with this commit.
  for (const std::string_view own : {own_files::kCommitted, own_files::kRestoring}) {
    if (UcError error = removeAll(at(folder, own)); !error.ok()) return error;
  }
  for (const std::string_view own : {own_files::kReported, own_files::kCommitted}) {
    if (UcError error =
            removeAll(at(folder, std::string(own_files::kTemporaryPrefix) + std::string(own)));
        !error.ok()) {
      return error;
    }
  }
  return removeUncommitted(folder);
}

void setCommitStepHook(CommitStepHook hook) { commit_step_hook = std::move(hook); }

}  // namespace update_client

using namespace update_client;

UcError update_client::beginStaging(UcInstallation* installation, UcStaging** staging,
                                    UcReplaced* replaced) {
  *staging = nullptr;
  UcReplaced replaced_here;
  if (replaced == nullptr) replaced = &replaced_here;
  *replaced = {};
  const std::wstring& folder = installation->folder;
  UniqueFile lock;
  if (UcError error = takeStagingLock(folder, &lock); !error.ok()) return error;
  if (UcError error = refuseBusyInstallation(folder, FailedStaging::replaced); !error.ok()) {
    return error;
  }
  if (UcError error = findRunnableLauncher(folder); !error.ok()) return error;
  if (UcError error = refuseForeignBackup(folder); !error.ok()) return error;
  if (UcError error = clearAbandonedStaging(folder, replaced); !error.ok()) return error;
  const std::wstring private_update = at(folder, own_files::kPrivateUpdate);
  if (!CreateDirectoryW(private_update.c_str(), nullptr)) {
    return systemError("mkdir", private_update, GetLastError());
  }
  auto* begun = new (std::nothrow) UcStaging(installation);
  if (begun == nullptr) return systemError("allocate", private_update, ERROR_OUTOFMEMORY);
  begun->lock = std::move(lock);
  *staging = begun;
  return {};
}

UcError update_client::stageFile(UcStaging* staging, const std::string& entry, const void* data,
                                 std::size_t data_size, const std::string& sha256) {
  return keepFailure(*staging,
                     addFile(*staging, entry, sha256, data_size, [&](const std::wstring& path) {
                       return writeFlushed(path, {static_cast<const char*>(data), data_size});
                     }));
}

UcError update_client::stageFileFrom(UcStaging* staging, const std::string& entry,
                                     const std::wstring& source_file, std::uint64_t size,
                                     const std::string& sha256) {
  return keepFailure(
      *staging, addFile(*staging, entry, sha256, size, [&](const std::wstring& path) {
        // Hashed as it is read: a source other than the one expected is refused unread back.
        std::uint64_t copied = 0;
        std::string source_sha256;
        if (UcError error = copyFlushed(source_file, path, &copied, &source_sha256); !error.ok()) {
          return error;
        }
        return compareWithExpected(entry, copied, source_sha256, size, sha256);
      }));
}

UcError update_client::commit(UcStaging* staging, const UcCommitOptions& options) {
  if (!staging->failed.ok()) return staging->failed;
  if (UcError refused = checkBlockingFiles(staging->installation->folder, options.blocking_files);
      !refused.ok()) {
    return refused;
  }
  const UcError error = commitStaging(*staging, options);
  if (!error.ok()) {
    // The staged files stay for a commit again or for ucAbandon.
    (void)removeCommitWrites(staging->installation->folder);
    return error;
  }
  delete staging;
  return error;
}

UcError update_client::abandon(UcStaging* staging) {
  const UcError error = removeUncommitted(staging->installation->folder);
  delete staging;
  return error;
}

UcStarted update_client::rollBack(UcInstallation* installation,
                                  const std::vector<std::string>& blocking_files) {
  const std::wstring& folder = installation->folder;
  UcStarted started;
  if (started.error = checkBlockingFiles(folder, blocking_files); !started.error.ok()) {
    return started;
  }
  UniqueFile lock;
  if (UcError error = takeStagingLock(folder, &lock); !error.ok()) {
    started.error = error;
    return started;
  }
  const UpdateFacts facts = readIdleInstallation(folder, &started.error);
  if (!started.error.ok()) return started;
  // A rollback under way or failed is finished or tried again as a rollback.
  if (!rollbackPossible(facts) && recordedOperation(facts) != UcOperation::rollback) {
    started.error.code = UcCode::no_rollback;
    return started;
  }
  if (UcError error = replaceFlushed(at(folder, names::kBlockingList), listOf(blocking_files));
      !error.ok()) {
    started.error = error;
    return started;
  }
  return startAsked(folder, UcOperation::rollback);
}

UcStarted update_client::downgrade(UcInstallation* installation,
                                   const std::vector<std::string>& blocking_files) {
  const std::wstring& folder = installation->folder;
  UcStarted started;
  if (started.error = checkBlockingFiles(folder, blocking_files); !started.error.ok()) {
    return started;
  }
  // The refusals before it leave no committed staging to clear: only what an ended one left.
  UcReplaced uncommitted_only;
  UniqueFile lock;
  if (UcError error = takeStagingLock(folder, &lock); !error.ok()) {
    started.error = error;
  } else if (UcError busy = refuseBusyInstallation(folder, FailedStaging::refused); !busy.ok()) {
    // A committed staging whose run failed is the application's to retry or replace.
    started.error = busy;
  } else if (UcError cleared = clearAbandonedStaging(folder, &uncommitted_only); !cleared.ok()) {
    // First: a commit ended before its commit point leaves the earlier backup to put back.
    started.error = cleared;
  } else if (UcError noted = noteFinishedUpdate(folder); !noted.ok()) {
    started.error = noted;
  } else if (UcError owner = checkBackupOwner(folder); !owner.ok()) {
    started.error = owner;
  } else if (UcError backup = checkBackup(folder); !backup.ok()) {
    started.error = backup;
  } else if (UcError written = writeHandOverFiles(folder, blocking_files); !written.ok()) {
    started.error = written;
  } else {
    started = startAsked(folder, UcOperation::downgrade);
  }
  return started;
}
