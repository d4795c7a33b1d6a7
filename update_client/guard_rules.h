// The loop guard's decisions: how often the library starts the launcher by itself for one pending
// state before it lets the application open and report, and what it keeps in its own file for
// that. No windows.h: built and unit-tested on every host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_client.h"

namespace update_client {

// The guard's file in the installation folder, written whole under a temporary name and renamed.
inline constexpr std::string_view kStartGuardFile = ".update_client.starts";

// Starts by itself for one pending state without progress; the next start is the user's.
inline constexpr std::uint32_t kStartsWithoutProgress = 2;
// Starts by itself for one state whose launcher wrote only a lock line, and so are not counted.
// One: a launcher that can never take the lock (a lock file that it may not open) writes that line
// at every start, and would otherwise be started at every start of the application.
inline constexpr std::uint32_t kUncountedLockLineStarts = 1;
// A launcher holds its lock no longer than a run can take: past this, it is reported.
inline constexpr std::uint64_t kLockHeldLimitSeconds = 10 * 60;

// What the guard's file holds.
struct GuardState {
  std::string progress;                // the progress key at the last start by itself
  std::uint32_t starts = 0;            // starts by itself since the progress key last changed
  std::uint32_t lock_line_starts = 0;  // of those, the ones not counted for a lock line
  std::uint32_t start_error = 0;       // the last start's Windows error number; 0 when it started
  UcOperation operation = UcOperation::none;     // the operation of the library's last start
  std::uint64_t log_at_start = 0;                // launcher.log's size at that start
  std::optional<std::uint64_t> lock_held_since;  // seconds; a launcher first seen holding the lock
};

// A rollback is written as the launcher's switch, "operation<TAB>downgrade", and a line
// "rollback<TAB>1": the library of the version that a rollback puts back reads the file too, and
// passes over a line of a name that it does not know.
std::string formatGuard(const GuardState& state);
// Nothing for a file that is not one the library wrote; lines of an unknown name are passed over
// (log_at_commit among them: the log's size at a commit is .update_client.committed's).
std::optional<GuardState> parseGuard(std::string_view text);

// Where the last line of launcher.log that shows a file done begins ("Moved:  ", "Restored:  ",
// "Removed:  "), counted from the log's first byte; `tail` is the log's end from `tail_start` on.
// Nothing when the tail has none.
std::optional<std::uint64_t> lastProgressAt(std::string_view tail, std::uint64_t tail_start);

// What progress is measured by: the last file done in the log, and the run record's operation and
// whether a rollback is under way. The launcher's wait line, its lines of waiting out a hold, its
// lock lines, and a failed mark that a retry takes back change nothing of it.
std::string progressKey(std::optional<std::uint64_t> last_progress,
                        const std::optional<std::string>& run_record);

struct GuardDecision {
  bool start = false;
  GuardState next;  // what the file holds from now on: written before the start
};

// Whether the library starts the launcher by itself for `operation` once more. A start whose run
// wrote only a lock line (another launcher held the installation) is not counted, once per state.
GuardDecision decideStart(const GuardState& stored, std::string_view progress,
                          std::uint64_t log_size, const UcLastRun& last_run, UcOperation operation);

// The state after a start that the application asked for (ucStartLauncher, ucRetry,
// ucDowngrade): the count begins again at `progress`.
GuardState afterAskedStart(GuardState stored, std::string_view progress, std::uint64_t log_size,
                           UcOperation operation);

// What the library knows of the last start when it stops starting the launcher: the start's error
// (`start_error_text`, when the start failed), the launcher's last line since that start, or that
// it left none.
std::string stoppedDetail(const GuardState& stored, std::uint64_t log_size,
                          const UcLastRun& last_run, std::string_view start_error_text);

// The label of the failure line with which the library marks an unfinished run record failed
// when it stops: the update then counts as failed for every later decision.
inline constexpr std::string_view kStoppedLabel = "Launcher did not run:  ";

// Whether a launcher seen holding the lock since `since` (seconds) has held it too long at `now`.
bool heldTooLong(std::uint64_t since, std::uint64_t now);

// The operation of the last run: the run record's while there is one, else the library's last
// start when the log has grown since; none when it is not known.
UcOperation lastRunOperation(UcOperation recorded, const GuardState& stored,
                             std::uint64_t log_size);

}  // namespace update_client
