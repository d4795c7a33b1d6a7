// The installation handle, what the application asks at its start, and the error's text.
#include <new>

#include "client_calls.h"
#include "client_state.h"
#include "guard_rules.h"
#include "http.h"
#include "installation_files.h"
#include "start_guard.h"

namespace update_client {
namespace {

namespace names = updater::installation_files;

// How long ucAtStart waits for a launcher that has finished its work and is starting the
// application: it holds its lock until it has logged the start.
constexpr DWORD kLauncherEndWait = 10'000;
// With a wait of 10,000 ms this gives at most 200 pauses before ucAtStart gives up on the lock.
constexpr DWORD kPollInterval = 50;

// A launcher holds the lock while neither its run record nor the marker is left: it has done its
// work and is starting the application, which is the caller.
bool launcherIsEnding(const std::wstring& folder) {
  // Both have to be gone. While either is left, the launcher still has work to do, and atStart
  // answers at once instead of waiting for it.
  return !pathExists(joinPath(folder, names::kRunRecord)) &&
         !pathExists(joinPath(folder, names::kRebootMarker));
}

// Looks at the lock, then sleeps, so a lock that is already free costs no pause. Only the sleeps
// are counted: the time spent looking comes on top of the 10 seconds.
bool awaitLockRelease(const std::wstring& folder) {
  for (DWORD waited = 0; waited < kLauncherEndWait; waited += kPollInterval) {
    if (!launcherHoldsLock(folder)) return true;
    Sleep(kPollInterval);
  }
  // One more look after the last sleep; without it a release during the final 50 ms would be taken
  // for a lock still held.
  return !launcherHoldsLock(folder);
}

// Whether this run has been reported before, and remembers it as reported.
bool firstReport(const std::wstring& folder, std::uint64_t log_size, const UcLastRun& run,
                 UcError* error) {
  const std::wstring reported = joinPath(folder, own_files::kReported);
  const std::string key = reportedKey(log_size, run);
  // A missing file gives an empty optional, which equals no key, so the run then counts as not yet
  // reported.
  if (readSmallFile(reported, error) == key) return false;
  // A failed write still returns true, with the error set: the run was not remembered, so a later
  // start can report it as the first time again.
  if (UcError written = replaceFlushed(reported, key); !written.ok()) *error = written;
  return true;
}

// What the library's own calls left: the backups settled, and the committed update noted as
// finished once its run is done. Only while no staging is under way, which settles its own; what
// fails here is tried again by the next call.
void tidyOwnFiles(const std::wstring& folder) {
  // Held by this local until the function returns, so that every step below runs under the staging
  // lock.
  UniqueFile lock;
  if (!takeStagingLock(folder, &lock).ok()) return;
  // Comes before the notes and the clearing: if the backups cannot be settled, the rest is left as
  // it is. The results of the two notes are dropped on purpose, so neither stops what follows it.
  if (!settleBackups(folder).ok()) return;
  (void)noteFinishedUpdate(folder);
  (void)noteRestoredRelease(folder);
  clearFinishedDownload(folder);
}

}  // namespace

// Reads at most the last kLogTailLimit bytes of the log and returns the last run found there.
// log_size receives the size of the whole file, not of the part read. last_progress is written
// only after a successful read, so the caller's value stands on every early return.
UcLastRun readLogTail(const std::wstring& folder, std::uint64_t* log_size, UcError* error,
                      std::optional<std::uint64_t>* last_progress) {
  *log_size = 0;
  const std::wstring log = joinPath(folder, names::kRunLog);
  // Sharing reads, writes and deletion lets a launcher go on writing or replacing the log while it
  // is open here. OPEN_EXISTING makes sure that looking never creates a log.
  const UniqueFile file(CreateFileW(log.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    // A missing log or folder is no failure: the caller gets size 0, an empty run and an untouched
    // error. Any other code, such as denied access, is reported.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      *error = systemError("open", log, code);
    }
    return {};
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    *error = systemError("read", log, GetLastError());
    return {};
  }
  *log_size = static_cast<std::uint64_t>(size.QuadPart);
  // The test comes before the subtraction because the values are unsigned and would wrap on a
  // short log. If the limit were 100, a log of 250 bytes would be read from offset 150, and one of
  // 80 bytes from 0.
  const std::uint64_t start = *log_size > kLogTailLimit ? *log_size - kLogTailLimit : 0;
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(start);
  std::string tail(static_cast<std::size_t>(*log_size - start), '\0');
  DWORD read = 0;
  if (!SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN) ||
      !ReadFile(file.get(), tail.data(), static_cast<DWORD>(tail.size()), &read, nullptr)) {
    *error = systemError("read", log, GetLastError());
    return {};
  }
  // ReadFile may deliver less than was asked, for instance when the log was cut after its size was
  // taken. Without this the leftover zero bytes would be parsed as log text.
  tail.resize(read);
  *last_progress = lastProgressAt(tail, start);
  // The flag says whether the text begins where the log begins. When it does not, the first line
  // may be the rear part of a longer one.
  return readLastRun(tail, start == 0);
}

// Gathers what the decisions about pending, failed and unfinished updates are made from. Reading
// goes on after a failed file, so the caller has to check the error before relying on the facts.
UpdateFacts readUpdateFacts(const std::wstring& folder, const UcLastRun& last_run,
                            std::uint64_t log_size, UcError* error) {
  UpdateFacts facts;
  facts.run_record = readSmallFile(joinPath(folder, names::kRunRecord), error);
  facts.update_folder = isFolder(joinPath(folder, names::kUpdateFolder));
  facts.reboot_marker = pathExists(joinPath(folder, names::kRebootMarker));
  facts.last_run = last_run.kind;
  const std::wstring backup = joinPath(folder, names::kBackupFolder);
  facts.backup_folder = isFolder(backup);
  if (facts.backup_folder) {
    // A backup folder without an identity file gives an empty string here; without the folder the
    // field keeps its default.
    facts.backup_identity =
        readSmallFile(joinPath(backup, names::kStagingIdentity), error).value_or("");
  }
  facts.log_size = log_size;
  const std::optional<std::string> committed =
      readSmallFile(joinPath(folder, own_files::kCommitted), error);
  // At most 19 digits: any such number fits.
  if (committed && !committed->empty() && committed->size() <= 19 &&
      committed->find_first_not_of("0123456789") == std::string::npos) {
    // The checks above keep std::stoull from throwing: 9,999,999,999,999,999,999 is below the
    // 64-bit maximum of 18,446,744,073,709,551,615. An empty file, "12a" or 20 digits leave the
    // field at its default.
    facts.log_size_at_commit = std::stoull(*committed);
  }
  return facts;
}

// Only the record's removal was left: it goes, while no launcher holds the lock.
static void dropDoneRecord(const std::wstring& folder, UpdateFacts* facts, UcError* error) {
  // The error is tested first, since facts from a failed read may be incomplete. The lock is
  // looked at again here because a launcher may have started since the caller's own look.
  if (!error->ok() || !recordIsDone(*facts) || launcherHoldsLock(folder)) return;
  // A failed deletion counts only if the record is still there; if something else removed it
  // meanwhile, the aim is reached.
  const std::wstring record = joinPath(folder, names::kRunRecord);
  if (!DeleteFileW(record.c_str()) && pathExists(record)) {
    *error = systemError("remove", record, GetLastError());
  } else {
    // Keeps the facts in step with the disk, so that the callers' questions about a recorded
    // operation no longer see the removed record.
    facts->run_record.reset();
  }
}

// The log is read first because its last run and size are part of the facts. The callers look at
// the lock before they come here. This is not a pure read: it can remove a finished run record.
UpdateFacts readInstallation(const std::wstring& folder, LogState* log, UcError* error) {
  *log = readLogState(folder, error);
  if (!error->ok()) return {};
  UpdateFacts facts = readUpdateFacts(folder, log->last_run, log->size, error);
  dropDoneRecord(folder, &facts, error);
  return facts;
}

UpdateFacts readIdleInstallation(const std::wstring& folder, UcError* error) {
  // Set before any outcome is known, so that a code set later, here or in retry, already has the
  // folder for its text. A filled path alone therefore means no error.
  error->path = toUtf8(folder);
  if (launcherHoldsLock(folder)) {
    error->code = UcCode::launcher_running;
    return {};
  }
  LogState log;
  return readInstallation(folder, &log, error);
}

// Returns an error whose code is ok when the installation is free for new work. The lock comes
// first, then the facts, since a running launcher could change them while they are read.
UcError refuseBusyInstallation(const std::wstring& folder, FailedStaging failed_staging) {
  UcError error;
  error.path = toUtf8(folder);
  if (launcherHoldsLock(folder)) {
    error.code = UcCode::launcher_running;
    return error;
  }
  LogState log;
  const UpdateFacts facts = readInstallation(folder, &log, &error);
  if (!error.ok()) return error;
  // A pending operation wins over an unfinished one. A recorded operation always refuses; one that
  // is left without a record refuses only if the caller asked for that with
  // FailedStaging::refused.
  if (pendingOperation(facts) != UcOperation::none) {
    error.code = UcCode::update_pending;
  } else if (recordedOperation(facts) != UcOperation::none ||
             (failed_staging == FailedStaging::refused &&
              operationLeft(facts) != UcOperation::none)) {
    error.code = UcCode::update_unfinished;
  }
  return error;
}

}  // namespace update_client

using namespace update_client;

// A held lock ends the call early. Otherwise a pending operation is started first, then a failed
// run gets its offers, and last the run is completed and remembered as reported.
UcAtStart update_client::atStart(UcInstallation* installation) {
  const std::wstring& folder = installation->folder;
  UcAtStart start;
  // The wait happens only for a launcher that is ending. One with work left, or one that outlasts
  // the wait, is reported as running.
  if (launcherHoldsLock(folder) && !(launcherIsEnding(folder) && awaitLockRelease(folder))) {
    start.launcher_running = true;
    // For a lock held too long must_exit is not set: the application gets the error instead of
    // being told to make way.
    if (lockHeldTooLong(folder, &start.error)) {
      start.error.code = UcCode::launcher_stuck;
      start.error.path = toUtf8(folder);
      return start;
    }
    start.must_exit = true;
    return start;
  }
  noteLockFree(folder);
  LogState log;
  UpdateFacts facts = readInstallation(folder, &log, &start.error);
  start.last_run = log.last_run;
  if (!start.error.ok()) return start;
  // Runs after the facts were read, so the decisions below rest on the state found before the
  // tidying.
  tidyOwnFiles(folder);
  if (const UcOperation pending = pendingOperation(facts); pending != UcOperation::none) {
    startByItself(folder, pending, log, facts.run_record, &start);
    // The application has to leave now, so the offers and the report are skipped; the run is not
    // marked as reported and a later start can still show it.
    if (start.must_exit) return start;
    if (start.error.code == UcCode::launcher_cannot_run) {
      start.retry_possible = pending;
      start.last_run.operation = pending;
      // What is offered now comes from the record that the guard has just marked failed.
      UcError unread;
      std::optional<std::string> marked =
          readSmallFile(joinPath(folder, names::kRunRecord), &unread);
      if (unread.ok()) facts.run_record = std::move(marked);
    }
  }
  // The record's failure line is the run's, even where the log lost it or a later line (a second
  // launcher's) followed it.
  if (const std::optional<std::string> failure = recordedFailure(facts)) {
    // The time belongs to the log's line. When the record's failure is a different line, that time
    // would be wrong for it, so it is cleared before the line is replaced.
    if (start.last_run.line != *failure) start.last_run.time.clear();
    start.last_run.kind = UcRunKind::failed;
    start.last_run.line = *failure;
  }
  if (lastRunFailed(facts)) {
    // Replaces the offer made above for a launcher that could not run, now judged from the record
    // as read again.
    start.retry_possible = operationLeft(facts);
    start.rollback_possible = rollbackPossible(facts);
  }
  if (start.last_run.kind != UcRunKind::none) {
    UcError remembered;
    const std::optional<GuardState> guard = readGuard(folder, &remembered);
    // Fills the gap only: an operation already known, such as the pending one set above, is kept.
    if (guard && start.last_run.operation == UcOperation::none) {
      start.last_run.operation = lastRunOperation(recordedOperation(facts), *guard, log.size);
    }
    // Called once kind, line, time and operation are settled, because the key is made from the run
    // as passed here.
    start.last_run.first_report = firstReport(folder, log.size, start.last_run, &remembered);
    // An earlier error, such as launcher_cannot_run, matters more to the caller than a failure to
    // remember the report.
    if (start.error.ok()) start.error = remembered;
  }
  return start;
}

UcStarted update_client::retry(UcInstallation* installation) {
  const std::wstring& folder = installation->folder;
  UcStarted started;
  const UpdateFacts facts = readIdleInstallation(folder, &started.error);
  if (!started.error.ok()) return started;
  const UcOperation left = operationLeft(facts);
  // Only the code is set, as readIdleInstallation has already put the folder into the error's
  // path.
  if (left == UcOperation::none) {
    started.error.code = UcCode::nothing_to_retry;
    return started;
  }
  return startAsked(folder, left);
}

// Makes none of retry's checks itself: whether the operation is due is for the caller to settle
// first.
UcStarted update_client::startAskedLauncher(UcInstallation* installation, UcOperation operation) {
  return startAsked(installation->folder, operation);
}

// Each code draws on its own fields besides the path, so whoever sets a code must also fill the
// fields that its text uses. An ok error gives an empty text.
std::string update_client::errorText(const UcError& error) {
  const std::string quoted = "\"" + error.path + "\"";
  switch (error.code) {
    case UcCode::ok:
      return {};
    case UcCode::launcher_running:
      return "a launcher is running in " + error.path;
    case UcCode::update_pending:
      return "an update is pending in " + error.path;
    case UcCode::update_unfinished:
      return "a failed run left an update unfinished in " + error.path;
    case UcCode::staging_busy:
      return "another process is staging an update in " + error.path;
    case UcCode::unsafe_entry:
      return "unsafe path " + quoted;
    case UcCode::repeated_entry:
      return "path " + quoted + " names the same file as an earlier one";
    case UcCode::size_mismatch:
      return "size mismatch in " + error.path + ": expected " + error.expected + " bytes, found " +
             error.found;
    case UcCode::sha256_mismatch:
      return "sha256 mismatch in " + error.path + ": expected " + error.expected + ", found " +
             error.found;
    case UcCode::bad_sha256:
      return "bad sha256 for " + error.path + ": \"" + error.expected + "\"";
    case UcCode::no_backup:
      return "no backup to put back: " + error.path +
             (error.found.empty() ? "" : " (" + error.found + ")");
    case UcCode::no_rollback:
      return "no failed update to roll back with its own backup in " + error.path;
    case UcCode::nothing_to_retry:
      return "no update to retry in " + error.path;
    case UcCode::launcher_missing:
      return "no launcher.exe that can run in " + error.path +
             (error.found.empty() ? "" : " (" + error.found + ")");
    case UcCode::launcher_cannot_run:
      return "launcher.exe did not finish the update in " + error.path + ": " + error.found;
    case UcCode::launcher_stuck:
      return "a launcher has held " + error.path + " for longer than a run takes";
    case UcCode::foreign_backup_folder:
      return "the installation's own " + error.path +
             " (it holds no files list) stands where an update keeps its backup";
    case UcCode::not_a_folder:
      return "no installation folder at " + error.path + ": " + error.found;
    case UcCode::blocking_file_refused:
      return "blocking file " + quoted + " refused: " + error.found;
    case UcCode::store_mismatch:
      return "release store file " + error.path + " is not the one named: " + error.found;
    case UcCode::store_bad_signature:
      return "bad signature on release store file " + error.path + ": " + error.found;
    case UcCode::store_key_not_in_force:
      return "release store file " + error.path +
             " is not signed by a key in force: " + error.found;
    case UcCode::store_other_product:
      return "release store file " + error.path +
             " is for another product or channel: " + error.found;
    case UcCode::store_rollback:
      return "release store file " + error.path + " offers an older release: " + error.found;
    case UcCode::store_expired:
      return "release store file " + error.path + " has expired: " + error.found;
    case UcCode::store_replayed_statement:
      return "release store file " + error.path + " replays a key statement: " + error.found;
    case UcCode::store_entry_refused:
      return "release store file " + error.path +
             " has an entry that the launcher refuses: " + error.found;
    case UcCode::store_too_large:
      return "release store file " + error.path + " is too large: " + error.found;
    case UcCode::store_malformed:
      return "release store file " + error.path + " is malformed: " + error.found;
    case UcCode::fetch_http_status:
      return "the server answered " + error.found + " for " + error.path;
    case UcCode::fetch_connection:
      return "no transfer from " + error.path + ": " +
             (error.found.empty() ? "" : error.found + ": ") +
             platform::httpErrorMessage(error.system_error);
    case UcCode::fetch_timeout:
      return "the transfer from " + error.path + " timed out: " + error.found;
    case UcCode::fetch_redirect:
      return "redirect refused at " + error.path + ": " + error.found;
    // The found text follows "cancelled" directly, so it has to read on as the end of the
    // sentence.
    case UcCode::cancelled:
      return "the download from " + error.path + " was cancelled " + error.found;
    // Here found holds the free bytes and expected the needed ones, as in "500 bytes free, 800
    // needed".
    case UcCode::disk_space:
      return "not enough free disk space for the download in " + error.path + ": " + error.found +
             " bytes free, " + error.expected + " needed";
    // The operation is the verb handed to systemError, such as "open", "read" or "remove", and
    // begins the sentence.
    case UcCode::system:
      return error.operation + " " + error.path + ": " + systemMessage(error.system_error);
    case UcCode::invalid_argument:
      return "invalid argument " + error.path + ": " + error.found;
  }
  // Reached only by a value that no case names. With no default label in the switch, compilers can
  // warn about a new code that has no text.
  return "unknown error";
}
