// The library's pure decisions, from facts that the Win32 part gathers: what the end of
// launcher.log says about the last run, whether an update is pending, which entries are refused,
// and how to start the launcher out of the application's job. No windows.h: built and unit-tested
// on every host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_client.h"

namespace update_client {

// The library's own names in the installation folder. Every one begins with ".update_client",
// which no entry may, so that no staged file can meet them.
namespace own_files {
inline constexpr std::string_view kStagingLock = ".update_client.lock";
inline constexpr std::string_view kPrivateUpdate = ".update_client.staging";
inline constexpr std::string_view kPrivateBackup = ".update_client.backup";
inline constexpr std::string_view kOldBackup = ".update_client.old_backup";
inline constexpr std::string_view kReported = ".update_client.reported";
// Inside a backup: "size<TAB>entry" for every file kept.
inline constexpr std::string_view kBackupSizes = ".update_client.sizes";
// A file written under this name followed by its own, then renamed to its own.
inline constexpr std::string_view kTemporaryPrefix = ".update_client.tmp.";
}  // namespace own_files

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
  UcRunKind last_run = UcRunKind::none;
  // launcher.log has grown since files_to_update was committed: its last run may be one of that
  // staging. True when the commit's log size is not known.
  bool run_since_commit = true;
};

// The operation that the run record names; none without a record, and for a record cut short
// before its flush, which the launcher counts as none too.
UcOperation recordedOperation(const UpdateFacts& facts);

// The operation left to finish: the run record's, or update for a staged update with its marker;
// none when nothing is left.
UcOperation operationLeft(const UpdateFacts& facts);

// The operation to start at the application's start: the one left, unless the last run of it
// ended with a failure line (then only a retry that the user asks for starts it). A staging
// committed after that run is one that no run has tried yet: it is started.
UcOperation pendingOperation(const UpdateFacts& facts);

// Whether the launcher accepts the entry (in the form given and, for an entry with a "~", in the
// form that short names resolve to), and it does not name one of the library's own files.
bool isAcceptedEntry(std::string_view entry);

// Whether an entry's first element is one of the library's own names (".update_client...").
bool namesOwnFile(std::string_view entry);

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

}  // namespace update_client
