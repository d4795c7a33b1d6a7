// The application's half of the hand-over to launcher.exe: staging an update that a crash cannot
// leave half-written, starting the launcher, and telling the application at its next start what
// the launcher did. This header is an inline C++17 layer over the C interface, update_client_c.h,
// which is the contract: each function here calls its C function, gives its result in C++ types
// and frees what the C call gave; what each call does, and the rule for threads, are said there in
// full. It compiles alone as C++17 and needs nothing but the standard library and
// update_client_c.h; the library's own sources need C++20 and are built by this project. With
// CMake, link the one target `update_client` (update_client::update_client from the installed
// package): it brings the C++ runtime, linked statically, and Windows' bcrypt. Without CMake:
// `pkg-config --cflags --libs --static update_client`, which gives the same.
//
// At the application's start, before it opens any file of its installation:
//
//   UcInstallation* installation = ucOpen(folder);
//   UcAtStart start = ucAtStart(installation);
//   if (start.must_exit) return 0;  // a launcher is running, or finishes an update: exit now
//   if (!start.error.ok()) { ... show ucErrorText(start.error); offer ucRetry when retry_possible }
//   if (start.last_run.first_report) { ... "Updated" / "The update failed: " + line, once ... }
//
// To install an update: ucBegin, ucAddFile for each file, ucCommit, ucStartLauncher, and then
// EXIT WITHIN THREE SECONDS. The launcher waits three seconds, then needs every file of the
// application (those named as blocking files) closed; a file still open ends its run.
//
// Every path is UTF-8 (the overloads with std::wstring take paths on disk in UTF-16). Entries are
// relative to the installation folder, with "/" or "\" between folders. Nothing here throws for an
// error: results carry an error beside them, invalid_argument for what the C interface refuses
// (a null handle, text that is not UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update_client_c.h"

// An installation folder: the folder that holds launcher.exe and the application.
struct UcInstallation;
// A staging in progress in an installation; one at a time in an installation.
struct UcStaging;

enum class UcCode {
  ok,
  launcher_running,  // a launcher holds the installation's lock
  update_pending,    // an update waits for the launcher to finish it (ucAtStart starts it)
  // A failed run left an update unfinished: its run record (ucRetry or ucRollback first), or, for
  // ucDowngrade, a committed staging whose run failed (ucRetry, or ucBegin, which replaces it).
  update_unfinished,
  staging_busy,      // another handle or process is staging in this installation
  unsafe_entry,      // the launcher would refuse this entry
  repeated_entry,    // an entry that names the same destination as an earlier one
  size_mismatch,     // the file read back has another size than expected
  sha256_mismatch,   // the file read back has another SHA-256 than expected
  bad_sha256,        // the expected SHA-256 is not 64 hexadecimal digits
  no_backup,         // a downgrade without a complete backup
  nothing_to_retry,  // ucRetry with no update left to finish
  launcher_missing,  // neither launcher.exe nor launcher.exe.old is there as a whole program
  system,            // a call to the system failed: operation, path and system_error say which
  // An argument refused before anything is read or written: a null handle or text, text that is
  // not UTF-8 (or UTF-16), an empty folder, an unknown operation. `path` names the argument,
  // `found` says what is wrong with it.
  invalid_argument = 14,
  no_rollback,  // ucRollback without a failed update whose own backup is kept
  // The library started the launcher twice by itself for this update and it made no progress
  // (no file moved): `found` says what is known (the start's error, the launcher's last line, or
  // that it left no line). The update counts as failed; only ucRetry starts the launcher again.
  launcher_cannot_run,
  // A launcher has held the installation's lock for longer than a run takes (10 minutes).
  launcher_stuck,
  // A folder (or file) named backup that holds no files list is the installation's own: ucBegin
  // refuses before it changes anything, since a commit would set it aside and delete it. `path`
  // names it. The installation must not use the names of the launcher and the library (README).
  foreign_backup_folder,
  // The installation folder is not there, or is not a folder: `found` says which (uc_open).
  not_a_folder = 19,
  // A blocking file that the launcher's check would fail on: `path` names it, `found` says why
  // ("not a safe entry", "the launcher's own file", "missing", "a folder"). Nothing is committed.
  blocking_file_refused,
  // The release store's refusals (ucCheckStore): `path` is the store's file, `found` says why.
  // Each leaves the installation as it was.
  store_mismatch,            // a manifest or object not of the SHA-256 or size that is named
  store_bad_signature,       // a signature by a key in force that does not verify
  store_key_not_in_force,    // signed by no key in force: unknown, or retired by a newer statement
  store_other_product,       // metadata for another product or channel
  store_rollback,            // an older release than the installed or the highest accepted one
  store_expired,             // a channel file, manifest or key statement past its expiry (freeze)
  store_replayed_statement,  // a key statement not above the newest accepted one
  store_entry_refused,       // a manifest's entry that the launcher's rules refuse
  store_too_large,           // a metadata file over its bound
  store_malformed,           // a metadata file not of the store's format (or its version)
  // A transfer from a store at a URL (`path`): the cache keeps what came, for the next call.
  fetch_http_status,  // another status than 200 or 206 (`found`), after the bounded retries
  fetch_connection,   // not connected, or cut, after the bounded retries (WinHTTP's error)
  fetch_timeout,      // no byte for the stall timeout, or slower than the minimum rate
  fetch_redirect,     // too many redirects, or from HTTPS to HTTP or another scheme
  cancelled,          // the progress callback asked to stop
  disk_space,         // less free space (`found`) than the download and staging need
};

// What went wrong, in parts; ucErrorText forms the sentence.
struct [[nodiscard]] UcError {
  UcCode code = UcCode::ok;
  std::string operation;           // "write", "rename", "CreateProcess", ... for UcCode::system
  std::string path;                // the entry or file concerned
  std::string expected;            // size or SHA-256 expected (mismatches)
  std::string found;               // size or SHA-256 found (mismatches)
  std::uint32_t system_error = 0;  // the Windows error number, 0 when none

  bool ok() const { return code == UcCode::ok; }
};

// What the inline functions share: the C values taken into C++ ones.
namespace uc_detail {

inline uc_installation* c(UcInstallation* installation) {
  return reinterpret_cast<uc_installation*>(installation);
}
inline uc_staging* c(UcStaging* staging) { return reinterpret_cast<uc_staging*>(staging); }

inline std::string text(const char* text) { return text == nullptr ? std::string() : text; }

// A C error, freed with its owner.
using ErrorOwner = std::unique_ptr<uc_error, void(UC_CALL*)(uc_error*)>;

// The error that a C call gave, in parts; the C error is freed.
inline UcError taken(uc_error* given) {
  const ErrorOwner error(given, &uc_error_free);
  UcError parts;
  if (!error) return parts;
  parts.code = static_cast<UcCode>(uc_error_code(error.get()));
  parts.operation = uc_error_operation(error.get());
  parts.path = uc_error_path(error.get());
  parts.expected = uc_error_expected(error.get());
  parts.found = uc_error_found(error.get());
  parts.system_error = uc_error_system_error(error.get());
  return parts;
}

// The installation that `open` (a C call that opens one into the pointer given) opened, into
// *installation, which may be null.
template <typename Open>
UcError opened(UcInstallation** installation, Open&& open) {
  uc_installation* handle = nullptr;
  const UcError error = taken(open(installation == nullptr ? nullptr : &handle));
  if (installation != nullptr) *installation = reinterpret_cast<UcInstallation*>(handle);
  return error;
}

// The SHA-256 that `hash` (a C call that writes one into the buffer given) wrote, into *sha256,
// which may be null; "" on an error.
template <typename Hash>
UcError hashed(std::string* sha256, Hash&& hash) {
  char digest[65] = {};
  const UcError error = taken(hash(digest));
  if (sha256 != nullptr) *sha256 = digest;
  return error;
}

}  // namespace uc_detail

// "sha256 mismatch in lib/core.dll: expected 12ab..., found 34cd...", "rename C:\...: Access
// is denied.": one line for a log or a message box.
inline std::string ucErrorText(const UcError& error) {
  const uc_detail::ErrorOwner made(
      uc_error_make(static_cast<std::int32_t>(error.code), error.operation.c_str(),
                    error.path.c_str(), error.expected.c_str(), error.found.c_str(),
                    error.system_error),
      &uc_error_free);
  return uc_error_text(made.get());
}

// ---- The installation -------------------------------------------------------------------------

// Opens the installation at `folder` (absolute, or relative to the current folder), which must
// be there as a folder: *installation is then the caller's, and null on an error (not_a_folder,
// invalid_argument, system when memory runs out). ucClose frees it, or, while a staging begun in
// it lives, the end of that staging (ucAbandon, or a ucCommit that succeeds).
inline UcError ucOpen(const std::string& folder, UcInstallation** installation) {
  return uc_detail::opened(
      installation, [&](uc_installation** opened) { return uc_open(folder.c_str(), opened); });
}
// The same with the folder in UTF-16, used as given.
inline UcError ucOpen(const std::wstring& folder, UcInstallation** installation) {
  return uc_detail::opened(
      installation, [&](uc_installation** opened) { return uc_open_w(folder.c_str(), opened); });
}
// The installation of the running program: the folder of its executable.
inline UcError ucOpenOwnFolder(UcInstallation** installation) {
  return uc_detail::opened(installation, &uc_open_own_folder);
}
// ucOpen for a caller that needs no reason: null when the folder is refused or memory runs out.
// Every call given a null installation answers invalid_argument.
inline UcInstallation* ucOpen(const std::string& folder) {
  UcInstallation* installation = nullptr;
  (void)ucOpen(folder, &installation);
  return installation;
}
// Null: nothing.
inline void ucClose(UcInstallation* installation) { uc_close(uc_detail::c(installation)); }

// ---- At the application's start -----------------------------------------------------------------

// What the launcher is started for. rollback: "launcher.exe -downgrade" on an update whose run
// failed, which gives back the installation as it was before the update (see ucRollback).
enum class UcOperation { none, update, downgrade, rollback };

enum class UcRunKind {
  none,         // launcher.log is missing or empty: no run at all
  finished,     // the last line is "Brox Manager has been launched"
  failed,       // the last line is one of the launcher's ending lines (see the README)
  interrupted,  // any other last line: the launcher was ended in the middle of its run
};

// The last run, read from the end of launcher.log.
struct UcLastRun {
  UcRunKind kind = UcRunKind::none;
  // What the run did: the run record's operation while there is one, else the operation with
  // which this library last started the launcher (rollback after a rollback), when the log has
  // grown since; none when the run was not started through this library.
  UcOperation operation = UcOperation::none;
  std::string line;  // the last line's message, without its time
  std::string time;  // "YYYY/MM/DD hh:mm:ss" as the launcher wrote it
  // True at the first ucAtStart that sees this run, false at every later one: say "Updated" or
  // "The update failed" once.
  bool first_report = false;
};

// What the application does at its start: exit when must_exit; else show error when it is not ok,
// then last_run once, and offer a retry when retry_possible names an operation.
struct [[nodiscard]] UcAtStart {
  // ok, or what went wrong; the application still starts unless must_exit, and shows
  // ucErrorText(error) to the user. The codes that ucAtStart gives:
  //   launcher_cannot_run  the launcher did not finish the update after the library started it
  //                        twice: say "The update could not be installed: " + text, and offer
  //                        ucRetry (retry_possible names the operation). last_run is that failed
  //                        run, with the line that marks its record; rollback_possible is the
  //                        marked record's.
  //   launcher_stuck       a launcher has held the installation for longer than a run takes:
  //                        say so; the application runs, but stages nothing (ucBegin refuses).
  //   launcher_missing     no launcher.exe that can run, and an update is pending: the
  //                        installation needs repair (reinstall); say so.
  //   system               the library could not read or write its files, or could not start
  //                        the launcher: show the text; nothing was started by itself.
  UcError error;
  // Exit now, without touching the installation's files: a launcher is running, or one was just
  // started to finish an interrupted update (exit within three seconds).
  bool must_exit = false;
  // A launcher holds the installation's lock: with must_exit while it runs; without it when it
  // holds the lock for longer than a run takes (error launcher_stuck).
  bool launcher_running = false;
  UcOperation started = UcOperation::none;  // what the launcher was started to finish (rollback:
                                            // a rollback that was under way)
  // The launcher could not break away from the application's job: it may end with the
  // application (a job that kills its processes when it closes, as some IDEs and shells use).
  // Exit anyway; a run ended with the job is finished at the next start.
  bool may_not_outlive = false;
  // What the last run did; show it to the user when first_report is true.
  UcLastRun last_run;
  // An update left after a failed run, or one that the launcher could not finish: it is never
  // started by itself. Offer "Try again" to the user; ucRetry starts it (rollback: a rollback that
  // failed, which can only be tried again).
  UcOperation retry_possible = UcOperation::none;
  // The failed update can be undone: its run record is marked failed and the backup kept is the
  // one made for it. ucRollback then gives back the installation as it was before the update.
  // False for an update committed with keep_backup false, and for a failed downgrade or rollback.
  bool rollback_possible = false;
};

// Call first thing, before any file of the installation is opened. While a launcher holds the
// installation's lock: must_exit. The launcher's run record decides before the log: a record whose
// work is done (neither its source folder nor .need_reboot beside it) is deleted; a record not
// marked failed is pending whatever the log's last line says (an update, a downgrade, or a rollback
// under way); a record marked failed is a failed run, reported with its own line. Without a record,
// files_to_update and .need_reboot are a pending update unless a run that began after their commit
// ended with a failure line. A pending operation: starts the launcher with it and gives must_exit,
// at most twice by itself while nothing moves on (the loop guard, counted in .update_client.starts:
// a new "Moved:  ", "Restored:  " or "Removed:  " line in launcher.log, or a change of the record's
// operation or phase, moves on; a start whose launcher found the installation locked and wrote only
// that line is not counted, once for each state); then it gives launcher_cannot_run, marks the run
// record failed and gives that failed run as the last run. Otherwise gives the last run, remembered
// as reported (in .update_client.reported).
inline UcAtStart ucAtStart(UcInstallation* installation) {
  uc_at_start_result result = UC_AT_START_RESULT_INIT;
  UcAtStart start;
  start.error = uc_detail::taken(uc_at_start(uc_detail::c(installation), &result));
  start.must_exit = result.must_exit != 0;
  start.launcher_running = result.launcher_running != 0;
  start.started = static_cast<UcOperation>(result.started);
  start.may_not_outlive = result.may_not_outlive != 0;
  start.last_run.kind = static_cast<UcRunKind>(result.last_run_kind);
  start.last_run.operation = static_cast<UcOperation>(result.last_run_operation);
  start.last_run.line = uc_detail::text(result.last_run_line);
  start.last_run.time = uc_detail::text(result.last_run_time);
  start.last_run.first_report = result.last_run_first_report != 0;
  start.retry_possible = static_cast<UcOperation>(result.retry_possible);
  start.rollback_possible = result.rollback_possible != 0;
  uc_at_start_clear(&result);
  return start;
}

// What started the launcher, and how.
struct [[nodiscard]] UcStarted {
  UcError error;
  std::string launcher;  // the program started: launcher.exe, or launcher.exe.old when it is
                         // missing or not a whole program (an update that replaced the
                         // launcher was ended halfway)
  bool may_not_outlive = false;  // as in UcAtStart
};

namespace uc_detail {

// The result of a C call that starts the launcher, which `result` holds: its strings are freed.
inline UcStarted started(uc_error* error, uc_started_result* result) {
  UcStarted started;
  started.error = taken(error);
  started.launcher = text(result->launcher);
  started.may_not_outlive = result->may_not_outlive != 0;
  uc_started_clear(result);
  return started;
}

// The C form of a list of texts, which points into `texts`.
inline std::vector<const char*> pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

}  // namespace uc_detail

// After a failed run, when the user asks: starts the launcher once more with the operation that
// is left (the run record's, or -update for a staged update). Then exit within three seconds.
// The loop guard counts again from here: ucAtStart may start it twice more by itself.
inline UcStarted ucRetry(UcInstallation* installation) {
  uc_started_result result = UC_STARTED_RESULT_INIT;
  return uc_detail::started(uc_retry(uc_detail::c(installation), &result), &result);
}

// After a failed update (UcAtStart::rollback_possible), when the user asks: writes
// .blocking_files and starts "launcher.exe -downgrade", which puts back from the backup the
// installed files that the update had replaced, removes the files and folders that it added, and
// starts the application. Then exit within three seconds. A rollback ended halfway is resumed by
// ucAtStart; one that failed is tried again by ucRetry. The loop guard counts again from here.
// The blocking files are checked first, as ucCommit checks them (blocking_file_refused).
inline UcStarted ucRollback(UcInstallation* installation,
                            const std::vector<std::string>& blocking_files) {
  const std::vector<const char*> files = uc_detail::pointers(blocking_files);
  uc_started_result result = UC_STARTED_RESULT_INIT;
  return uc_detail::started(
      uc_rollback(uc_detail::c(installation), files.data(), files.size(), &result), &result);
}

// ---- Staging an update --------------------------------------------------------------------------

// What ucBegin removed before it began.
struct UcReplaced {
  // A committed update whose run failed, which the new staging replaces.
  bool failed_update = false;
};

// Starts a staging. Refuses while a launcher runs, an update is pending or unfinished, or another
// process stages here, when neither launcher.exe nor launcher.exe.old could run to install it
// (launcher_missing), and when the installation has a backup folder of its own
// (foreign_backup_folder). Removes what an abandoned staging left, and a committed staging whose
// run failed (said in `replaced`), then makes a private folder beside the source folder.
inline UcError ucBegin(UcInstallation* installation, UcStaging** staging,
                       UcReplaced* replaced = nullptr) {
  uc_replaced result = UC_REPLACED_INIT;
  uc_staging* begun = nullptr;
  const UcError error = uc_detail::taken(uc_begin_replacing(
      uc_detail::c(installation), staging == nullptr ? nullptr : &begun, &result));
  if (staging != nullptr) *staging = reinterpret_cast<UcStaging*>(begun);
  if (replaced != nullptr) replaced->failed_update = result.failed_update != 0;
  return error;
}

// Adds a file at `entry`, from memory or from a file on disk. It is written and flushed, read
// back from disk and compared with `size` and `sha256` (64 hexadecimal digits).
inline UcError ucAddFile(UcStaging* staging, const std::string& entry, const void* data,
                         std::size_t data_size, const std::string& sha256) {
  return uc_detail::taken(
      uc_add_file(uc_detail::c(staging), entry.c_str(), data, data_size, sha256.c_str()));
}
inline UcError ucAddFileFrom(UcStaging* staging, const std::string& entry,
                             const std::string& source_file, std::uint64_t size,
                             const std::string& sha256) {
  return uc_detail::taken(uc_add_file_from(uc_detail::c(staging), entry.c_str(),
                                           source_file.c_str(), size, sha256.c_str()));
}
// The same with the source file in UTF-16, used as given (the entry stays UTF-8).
inline UcError ucAddFileFrom(UcStaging* staging, const std::string& entry,
                             const std::wstring& source_file, std::uint64_t size,
                             const std::string& sha256) {
  return uc_detail::taken(uc_add_file_from_w(uc_detail::c(staging), entry.c_str(),
                                             source_file.c_str(), size, sha256.c_str()));
}

struct UcCommitOptions {
  // The application's files that the launcher must find closed: its executables and DLLs.
  std::vector<std::string> blocking_files;
  // Keep the installed files that the update replaces in backup/, for a downgrade.
  bool keep_backup = true;
};

namespace uc_detail {

// The C form of commit options, which points into the options it was made from.
struct CommitOptions {
  explicit CommitOptions(const UcCommitOptions& options) : files(pointers(options.blocking_files)) {
    given.blocking_files = files.data();
    given.blocking_file_count = files.size();
    given.keep_backup = options.keep_backup ? 1 : 0;
  }
  std::vector<const char*> files;
  uc_commit_options given = UC_COMMIT_OPTIONS_INIT;
};

}  // namespace uc_detail

// Commits the staging: first each blocking file is checked as the launcher will check it (a safe
// entry, not the launcher's own file, and there now as a file: blocking_file_refused otherwise);
// then the list, the backup, .blocking_files, .need_reboot, and last the rename
// of the private folder to files_to_update, the commit point. On success the staging is freed:
// call ucStartLauncher(update). On an error nothing is committed, what the commit wrote is
// removed (the earlier backup stays as it was) and the staging stays valid: call ucAbandon (or
// ucCommit again). A staging in which a file was refused gives that refusal again.
inline UcError ucCommit(UcStaging* staging, const UcCommitOptions& options) {
  const uc_detail::CommitOptions commit(options);
  return uc_detail::taken(uc_commit(uc_detail::c(staging), &commit.given));
}
// ucCommit of *staging that sets *staging to null when it succeeds, so that no freed staging is
// left in the caller's hands; on an error *staging stays the caller's.
inline UcError ucCommitAndClear(UcStaging** staging, const UcCommitOptions& options) {
  const uc_detail::CommitOptions commit(options);
  uc_staging* committed = staging == nullptr ? nullptr : uc_detail::c(*staging);
  const UcError error = uc_detail::taken(
      uc_commit_and_clear(staging == nullptr ? nullptr : &committed, &commit.given));
  if (staging != nullptr) *staging = reinterpret_cast<UcStaging*>(committed);
  return error;
}

// Removes the private folders and what a commit wrote, and frees the staging.
inline UcError ucAbandon(UcStaging* staging) {
  return uc_detail::taken(uc_abandon(uc_detail::c(staging)));
}

// ---- Starting the launcher ----------------------------------------------------------------------

// Starts the installation's launcher for `operation`: by its absolute path, in the installation
// folder, with no inherited handles and no window, out of the application's job where the job
// allows it. Then EXIT WITHIN THREE SECONDS and close every file of the installation. The
// operation is update or downgrade (invalid_argument otherwise).
inline UcStarted ucStartLauncher(UcInstallation* installation, UcOperation operation) {
  uc_started_result result = UC_STARTED_RESULT_INIT;
  return uc_detail::started(
      uc_start_launcher(uc_detail::c(installation), static_cast<std::int32_t>(operation), &result),
      &result);
}

// A downgrade: puts back the earlier backup where a commit was ended before its commit point,
// checks that the backup is the one that the last update installed by this library kept (its
// .update_client.id; a backup kept before the library noted any is put back as it is), and
// checks it against its list (every file there, with the size it had when kept), writes
// .blocking_files and .need_reboot and starts "launcher.exe -downgrade". Refused with no_backup,
// `found` saying why, when there is none or it is another update's. Refused as update_pending once
// a staging is committed, and as update_unfinished after a failed run (ucRetry, or ucBegin to
// replace a failed staging): it removes no committed staging. The blocking files are checked
// first, as ucCommit checks them (blocking_file_refused). Then exit within three seconds.
inline UcStarted ucDowngrade(UcInstallation* installation,
                             const std::vector<std::string>& blocking_files) {
  const std::vector<const char*> files = uc_detail::pointers(blocking_files);
  uc_started_result result = UC_STARTED_RESULT_INIT;
  return uc_detail::started(
      uc_downgrade(uc_detail::c(installation), files.data(), files.size(), &result), &result);
}

// How a store at a URL is fetched (uc_fetch_options); a time of 0 is no limit.
struct UcFetchOptions {
  std::uint32_t connect_timeout_ms = 30000;
  std::uint32_t stall_timeout_ms = 60000;     // no byte for this long ends a transfer
  std::uint32_t min_bytes_per_second = 1024;  // over each window of rate_window_ms; 0: none
  std::uint32_t rate_window_ms = 60000;
  std::uint32_t retries = 3;  // attempts after a failed one
  std::uint32_t retry_delay_ms = 1000;
  std::uint32_t max_redirects = 5;
  // Told the bytes done and to do; returns true to stop the download (UcCode::cancelled).
  std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
};

// What the application trusts and asks of a release store (uc_store_options).
struct UcStoreOptions {
  std::vector<std::string> root_keys;  // X||Y as 128 lowercase hexadecimal digits each
  std::string product;
  std::string channel;
  std::uint64_t own_release = 0;  // the application's own release number; 0 for none
  UcFetchOptions fetch;           // for a store at an http:// or https:// URL
};

// What a check of a release store found (uc_store_check).
struct [[nodiscard]] UcStoreCheck {
  UcError error;
  bool has_update = false;  // a release above the installed one: stage it
  std::uint64_t release = 0;
  std::string version;
  std::vector<std::string> notes;
  std::uint64_t fetch_count = 0;  // entries whose installed file differs
  std::uint64_t fetch_size = 0;
  std::uint64_t installed_release = 0;             // the one compared with; 0 for none
  std::int32_t not_offered = UC_NOT_OFFERED_NONE;  // why nothing is offered: UC_NOT_OFFERED_*
};

namespace uc_detail {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  if (text.empty()) return result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  result.push_back(text.substr(start));
  return result;
}

inline std::int32_t UC_CALL progressed(void* context, std::uint64_t done, std::uint64_t total) {
  const auto& progress =
      *static_cast<const std::function<bool(std::uint64_t, std::uint64_t)>*>(context);
  return progress(done, total) ? 1 : 0;
}

// The C form of `options`; its progress callback calls options.progress.
inline uc_fetch_options fetchOptions(const UcFetchOptions& options) {
  uc_fetch_options c_options = UC_FETCH_OPTIONS_INIT;
  c_options.connect_timeout_ms = options.connect_timeout_ms;
  c_options.stall_timeout_ms = options.stall_timeout_ms;
  c_options.min_bytes_per_second = options.min_bytes_per_second;
  c_options.rate_window_ms = options.rate_window_ms;
  c_options.retries = options.retries;
  c_options.retry_delay_ms = options.retry_delay_ms;
  c_options.max_redirects = options.max_redirects;
  if (options.progress) {
    c_options.progress = &progressed;
    c_options.progress_context = const_cast<void*>(static_cast<const void*>(&options.progress));
  }
  return c_options;
}

// The result of a C call that fills a uc_store_check (`check`), in C++ types.
template <typename Check>
UcStoreCheck storeChecked(const UcStoreOptions& options, Check&& check) {
  const std::vector<const char*> keys = pointers(options.root_keys);
  const uc_fetch_options fetch = fetchOptions(options.fetch);
  uc_store_options c_options = UC_STORE_OPTIONS_INIT;
  c_options.root_keys = keys.data();
  c_options.root_key_count = keys.size();
  c_options.product = options.product.c_str();
  c_options.channel = options.channel.c_str();
  c_options.own_release = options.own_release;
  c_options.fetch = &fetch;
  uc_store_check result = UC_STORE_CHECK_INIT;
  UcStoreCheck checked;
  checked.error = taken(check(&c_options, &result));
  checked.has_update = result.has_update != 0;
  checked.release = result.release;
  checked.version = text(result.version);
  checked.notes = lines(text(result.notes));
  checked.fetch_count = result.fetch_count;
  checked.fetch_size = result.fetch_size;
  checked.installed_release = result.installed_release;
  checked.not_offered = result.not_offered;
  uc_store_check_clear(&result);
  return checked;
}

}  // namespace uc_detail

// Checks the release store in the folder `store_folder` (README, "The release store"): what its
// channel offers, every signature, expiry and release number checked with Windows' own
// cryptography. Writes only when the check passes (the accepted key statement and release).
inline UcStoreCheck ucCheckStore(UcInstallation* installation, const std::string& store_folder,
                                 const UcStoreOptions& options) {
  return uc_detail::storeChecked(options, [&](const uc_store_options* o, uc_store_check* r) {
    return uc_check_store(uc_detail::c(installation), store_folder.c_str(), o, r);
  });
}
inline UcStoreCheck ucCheckStore(UcInstallation* installation, const std::wstring& store_folder,
                                 const UcStoreOptions& options) {
  return uc_detail::storeChecked(options, [&](const uc_store_options* o, uc_store_check* r) {
    return uc_check_store_w(uc_detail::c(installation), store_folder.c_str(), o, r);
  });
}

// ucCheckStore again, and the new release staged and committed: every entry to fetch from the
// store's objects, checked as it is copied, and the manifest's blocking files that are in the
// installation. Anything refused leaves the installation as it was. Then ucStartLauncher(update)
// and exit. Nothing new (has_update false): nothing is staged.
inline UcStoreCheck ucStageFromStore(UcInstallation* installation, const std::string& store_folder,
                                     const UcStoreOptions& options) {
  return uc_detail::storeChecked(options, [&](const uc_store_options* o, uc_store_check* r) {
    return uc_stage_from_store(uc_detail::c(installation), store_folder.c_str(), o, r);
  });
}
inline UcStoreCheck ucStageFromStore(UcInstallation* installation, const std::wstring& store_folder,
                                     const UcStoreOptions& options) {
  return uc_detail::storeChecked(options, [&](const uc_store_options* o, uc_store_check* r) {
    return uc_stage_from_store_w(uc_detail::c(installation), store_folder.c_str(), o, r);
  });
}

// ucCheckStore again, and the objects of the entries to fetch downloaded into the download cache,
// resuming what it holds; for an application that shows its own progress or asks the user before
// ucStageFromStore. The installation's files are not touched.
inline UcStoreCheck ucFetchFromStore(UcInstallation* installation, const std::string& store,
                                     const UcStoreOptions& options) {
  return uc_detail::storeChecked(options, [&](const uc_store_options* o, uc_store_check* r) {
    return uc_fetch_from_store(uc_detail::c(installation), store.c_str(), o, r);
  });
}
inline UcStoreCheck ucFetchFromStore(UcInstallation* installation, const std::wstring& store,
                                     const UcStoreOptions& options) {
  return uc_detail::storeChecked(options, [&](const uc_store_options* o, uc_store_check* r) {
    return uc_fetch_from_store_w(uc_detail::c(installation), store.c_str(), o, r);
  });
}

// The whole update (uc_update_from_store): the store checked, what changed downloaded, checked,
// staged and committed, and the launcher started. must_exit: exit within three seconds.
struct [[nodiscard]] UcUpdated {
  UcError error;
  bool must_exit = false;
};
inline UcUpdated ucUpdateFromStore(UcInstallation* installation, const std::string& store,
                                   const UcStoreOptions& options) {
  const std::vector<const char*> keys = uc_detail::pointers(options.root_keys);
  const uc_fetch_options fetch = uc_detail::fetchOptions(options.fetch);
  std::int32_t must_exit = 0;
  UcUpdated updated;
  updated.error = uc_detail::taken(uc_update_from_store(
      uc_detail::c(installation), store.c_str(), options.product.c_str(), options.channel.c_str(),
      keys.data(), keys.size(), options.own_release, &fetch, &must_exit));
  updated.must_exit = must_exit != 0;
  return updated;
}

// The SHA-256 of bytes in memory or of a file, as 64 lowercase hexadecimal digits; "" when the
// system offers none, or, in memory, for null data of a size above 0.
inline std::string ucSha256(const void* data, std::size_t size) {
  char sha256[65] = {};
  uc_error_free(uc_sha256(data, size, sha256));
  return sha256;
}
// *sha256 is "" on an error.
inline UcError ucSha256OfFile(const std::string& file, std::string* sha256) {
  return uc_detail::hashed(sha256,
                           [&](char* digest) { return uc_sha256_of_file(file.c_str(), digest); });
}
// The same with the file in UTF-16.
inline UcError ucSha256OfFile(const std::wstring& file, std::string* sha256) {
  return uc_detail::hashed(sha256,
                           [&](char* digest) { return uc_sha256_of_file_w(file.c_str(), digest); });
}
