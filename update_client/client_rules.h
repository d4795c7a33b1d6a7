// The library's pure decisions, from facts that the Win32 part gathers: what the end of
// launcher.log says about the last run, whether an update is pending, which entries are refused,
// and how to start the launcher out of the application's job. No windows.h: built and unit-tested
// on every host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "installation_files.h"
#include "record_state.h"
#include "update_client.h"

namespace update_client {

// The library's own names in the installation folder, in the registry of owned names: every one
// begins with ".update_client", which no entry may, so that no staged file can meet them.
namespace own_files = updater::installation_files;

// At most this much of the end of launcher.log is read: the last run's last line is in it.
inline constexpr std::size_t kLogTailLimit = 64 * 1024;

// The last run as its last line tells it. `tail` is the end of the log; `from_start` tells whether
// it begins at the log's first byte, so that its first line is whole. A last line that begins
// before the tail cannot be read whole: it counts as failed, so that nothing is started by itself,
// and `line` gives the part that was read.
UcLastRun readLastRun(std::string_view tail, bool from_start);

// Whether a log message (the line less its time) is one with which the launcher ends a failed run.
bool isFailureLine(std::string_view message);

// What the installation shows about an update, as the pending rule needs it.
struct UpdateFacts {
  std::optional<std::string> run_record;  // the launcher's run record's contents, when it is there
  bool update_folder = false;             // files_to_update is there
  bool reboot_marker = false;             // .need_reboot is there
  UcRunKind last_run = UcRunKind::none;   // by the last line of launcher.log
  bool backup_folder = false;             // backup is there
  std::string backup_identity;  // the identity file in backup, as it stands ("" when none)
  // The log's size now, and when the staging in files_to_update was committed (nothing when the
  // library did not commit it).
  std::uint64_t log_size = 0;
  std::optional<std::uint64_t> log_size_at_commit;
};

// The run record as the launcher reads it; nothing without one, or for one cut short before its
// flush, which names no operation.
std::optional<updater::record_state::RecordState> recordOf(const UpdateFacts& facts);

// The operation that the run record leaves to finish: its own, or rollback for a rollback under
// way or failed; none without a record.
UcOperation recordedOperation(const UpdateFacts& facts);

// Whether the record's work is done: neither the source folders nor the marker are beside it, so
// only its removal was left. It is deleted, and no launcher is started for it.
bool recordIsDone(const UpdateFacts& facts);

// Whether the last run failed: a record marked failed says so, whatever the log's last line; a
// record not marked failed says that it did not (an ended run, to be finished); without a record,
// the log's last line tells.
bool lastRunFailed(const UpdateFacts& facts);

// The record's failure line, when the record is marked failed: the message to show, which the log
// may have lost.
std::optional<std::string> recordedFailure(const UpdateFacts& facts);

// The operation left to finish: the run record's, or update for a staged update with its marker;
// none when nothing is left.
UcOperation operationLeft(const UpdateFacts& facts);

// The operation to start at the application's start: the one left, unless the run failed (then
// only a retry that the user asks for starts it). A staging with its marker and no record is
// pending unless a run that began after its commit ended with a failure line.
UcOperation pendingOperation(const UpdateFacts& facts);

// Whether a rollback can undo the failed update: its record is marked failed, and the backup is
// the one made for it (it carries the identity that the record took from the update's staging).
bool rollbackPossible(const UpdateFacts& facts);

// The library's note of the last update that it committed with a backup and saw finish, which
// alone a downgrade puts back. In its file, one line each, in this order:
//   confirmed<TAB><id>   the last update seen finished; an empty id: it kept no backup
//   committed<TAB><id>   an update committed since, not yet seen finished (empty: without backup)
// Lines of another form are passed over.
struct LastUpdateNote {
  std::optional<std::string> confirmed;  // nothing: no update seen finished since the note began
  std::optional<std::string> committed;
};
LastUpdateNote readLastUpdateNote(std::string_view text);
std::string lastUpdateNoteText(const LastUpdateNote& note);

// The note once an update with the backup `identity` ("" for none) is committed.
LastUpdateNote noteOfCommit(LastUpdateNote note, std::string_view identity);

// The note once the committed update is seen finished: nothing is pending or left, no staging is
// under way (`staging_there`: the private folder of one), and the backup is the one that update
// kept (none for an update that kept none). Nothing when the note does not change.
std::optional<LastUpdateNote> noteOfFinish(const LastUpdateNote& note, const UpdateFacts& facts,
                                           bool staging_there);

// Whether a rollback or a downgrade started with a backup there has put it back: no run record, no
// source folder and no marker is left (a run ended halfway leaves its record).
bool restoreFinished(const UpdateFacts& facts);

// Why a downgrade may not put back the backup (there or not, its identity file holding
// `backup_identity`); empty when it may: the backup of the update last seen finished, or any
// backup while no update has been seen finished (one kept before the note began).
std::string backupRefusal(const LastUpdateNote& note, bool backup_folder,
                          std::string_view backup_identity);

// Whether the launcher accepts the entry by its spelling, with the launcher's rules for an update
// (which refuse every owned name, the library's among them), and it is one line of a list. A
// caller checks an entry with a "~" again in the form that short names resolve to.
bool isAcceptedEntry(std::string_view entry);

// Why the launcher's blocking check would fail on `entry` as one of the application's files, by
// its spelling alone; empty when it would not: "not a safe entry" (isAcceptedEntry), or "the
// launcher's own file", which the running launcher cannot open for writing.
std::string_view blockingFileRefusal(std::string_view entry);

// The job limits that decide breakaway (the values of JOB_OBJECT_LIMIT_*).
inline constexpr std::uint32_t kJobBreakawayOk = 0x00000800;
inline constexpr std::uint32_t kJobSilentBreakawayOk = 0x00001000;

// How to start the launcher so that it outlives the application.
struct BreakawayChoice {
  bool ask_breakaway = false;    // CREATE_BREAKAWAY_FROM_JOB
  bool may_not_outlive = false;  // started inside a job that does not let it go
};

// From whether the application runs in a job and that job's limit flags (nothing when they cannot
// be read): outside a job, or in one that lets children go by themselves, nothing is asked; any
// other job is asked for breakaway, and its refusal (ERROR_ACCESS_DENIED) leads to
// breakawayRefused: the launcher is started inside the job.
BreakawayChoice chooseBreakaway(bool in_job, std::optional<std::uint32_t> limit_flags);
BreakawayChoice breakawayRefused();

// What .update_client.reported holds for a run: the log's size and its last line. A run is
// reported once: while the log's size and last line are those remembered, it was reported.
std::string reportedKey(std::uint64_t log_size, const UcLastRun& run);

// The SHA-256 of an installation's file as the last check of a store found it, with the size and
// last-write time that it had then: a file that still has both is not hashed again.
struct KnownHash {
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  bool operator==(const KnownHash&) const = default;
};
using KnownHashes = std::map<std::string, KnownHash>;  // by entry
// Lines "<sha256><TAB><size><TAB><last write><TAB><entry>"; a line of another form is left out
// (its file is hashed again).
KnownHashes readKnownHashes(std::string_view text);
std::string knownHashesText(const KnownHashes& hashes);

}  // namespace update_client
