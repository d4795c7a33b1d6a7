// The loop guard on disk: the library's count of the launcher's starts in its own file
// (.update_client.starts), the starts that it makes by itself and those the application asks for,
// and the failed mark that it leaves in an unfinished run record when it stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client_files.h"
#include "guard_rules.h"

namespace update_client {

// launcher.log as the guard and the report read it.
struct LogState {
  UcLastRun last_run;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> last_progress;  // where the last line of a file done begins
};
LogState readLogState(const std::wstring& folder, UcError* error);

// The guard's state; the first one when the file is not there, nothing when it cannot be read
// (then `error` says why, and nothing is started by itself).
std::optional<GuardState> readGuard(const std::wstring& folder, UcError* error);
UcError writeGuard(const std::wstring& folder, const GuardState& state);

// Starts the launcher for the pending `operation` unless the guard stops it: then the start
// reports that the launcher could not run, with what the library knows, and an unfinished run
// record is marked failed. Fills `start` (must_exit, started, error, may_not_outlive).
void startByItself(const std::wstring& folder, UcOperation operation, const LogState& log,
                   const std::optional<std::string>& run_record, UcAtStart* start);

// Starts the launcher because the application asked for it: the guard counts its starts by itself
// from the state of now.
UcStarted startAsked(const std::wstring& folder, UcOperation operation);

// The guard at a commit: the count begins again for the staging committed.
UcError noteCommit(const std::wstring& folder);

// Whether the launcher that holds the installation's lock has held it since longer than a run can
// take; remembers when it was first seen holding it. `lock_free` forgets that.
bool lockHeldTooLong(const std::wstring& folder, UcError* error);
void noteLockFree(const std::wstring& folder);

// Appends the failed mark with `message` to an unfinished run record, the way the launcher
// appends to it (over a line cut short, flushed); a record that is not unfinished is left alone.
UcError markRecordFailed(const std::wstring& folder, std::string_view message);

}  // namespace update_client
