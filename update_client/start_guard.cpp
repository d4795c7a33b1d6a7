// The loop guard on disk. Whatever the launcher does or fails to do, the application opens by its
// third start: the library starts the launcher by itself at most twice for one state without
// progress, and counts in a file of its own, written whole under a temporary name and renamed.
#include "start_guard.h"

#include "client_state.h"
#include "installation_files.h"
#include "record_state.h"

namespace update_client {
namespace {

namespace names = updater::installation_files;

std::wstring guardPath(const std::wstring& folder) { return joinPath(folder, kStartGuardFile); }

std::uint64_t secondsNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return ((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) / 10'000'000;
}

// The Windows error number that stands for a start's failure in the guard's file.
std::uint32_t startErrorOf(const UcError& error) {
  if (error.system_error != 0) return error.system_error;
  return error.code == UcCode::launcher_missing ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE;
}

// The guard stops: the application opens and is told what the library knows of the last start;
// an unfinished record is marked failed, so that the update counts as failed from now on. The last
// run is that failed run, with the mark's line: the start gives one outcome.
void reportStopped(const std::wstring& folder, const GuardState& stored, const LogState& log,
                   UcAtStart* start) {
  const std::string start_error =
      stored.start_error == 0 ? ""
                              : "it could not be started: " + systemMessage(stored.start_error);
  const std::string detail = stoppedDetail(stored, log.size, log.last_run, start_error);
  start->error.code = UcCode::launcher_cannot_run;
  start->error.path = toUtf8(folder);
  start->error.found = detail;
  start->error.system_error = stored.start_error;
  start->last_run.kind = UcRunKind::failed;
  start->last_run.line = std::string(kStoppedLabel) + detail;
  start->last_run.time.clear();  // no line of the log says it
  // The report stands even when the mark cannot be written: the guard stops starts by itself.
  (void)markRecordFailed(folder, start->last_run.line);
}

}  // namespace

LogState readLogState(const std::wstring& folder, UcError* error) {
  LogState log;
  log.last_run = readLogTail(folder, &log.size, error, &log.last_progress);
  return log;
}

std::optional<GuardState> readGuard(const std::wstring& folder, UcError* error) {
  UcError read;
  const std::optional<std::string> text = readSmallFile(guardPath(folder), &read);
  if (!read.ok()) {
    *error = read;
    return std::nullopt;
  }
  if (!text) return GuardState{};
  std::optional<GuardState> state = parseGuard(*text);
  if (!state) *error = systemError("read", guardPath(folder), ERROR_INVALID_DATA);
  return state;
}

UcError writeGuard(const std::wstring& folder, const GuardState& state) {
  return replaceFlushed(guardPath(folder), formatGuard(state));
}

void startByItself(const std::wstring& folder, UcOperation operation, const LogState& log,
                   const std::optional<std::string>& run_record, UcAtStart* start) {
  const std::optional<GuardState> stored = readGuard(folder, &start->error);
  if (!stored) return;
  GuardDecision decision = decideStart(*stored, progressKey(log.last_progress, run_record),
                                       log.size, log.last_run, operation);
  if (!decision.start) {
    reportStopped(folder, *stored, log, start);
    return;
  }
  decision.next.lock_held_since.reset();
  // Counted before it is made: a start that the file does not hold is never made.
  if (UcError written = writeGuard(folder, decision.next); !written.ok()) {
    start->error = written;
    return;
  }
  const UcStarted started = startLauncher(folder, operation);
  start->may_not_outlive = started.may_not_outlive;
  if (!started.error.ok()) {
    start->error = started.error;
    decision.next.start_error = startErrorOf(started.error);
    (void)writeGuard(folder, decision.next);
    return;
  }
  start->must_exit = true;
  start->started = operation;
}

UcStarted startAsked(const std::wstring& folder, UcOperation operation) {
  // What cannot be read here is not needed for the start that the application asked for.
  UcError unread;
  const LogState log = readLogState(folder, &unread);
  const std::optional<std::string> record =
      readSmallFile(joinPath(folder, names::kRunRecord), &unread);
  GuardState state = afterAskedStart(readGuard(folder, &unread).value_or(GuardState{}),
                                     progressKey(log.last_progress, record), log.size, operation);
  state.lock_held_since.reset();
  (void)writeGuard(folder, state);
  UcStarted started = startLauncher(folder, operation);
  if (!started.error.ok()) {
    state.start_error = startErrorOf(started.error);
    (void)writeGuard(folder, state);
  }
  return started;
}

UcError noteCommit(const std::wstring& folder) {
  UcError unread;
  GuardState state = readGuard(folder, &unread).value_or(GuardState{});
  state.progress.clear();
  state.starts = 0;
  state.lock_line_starts = 0;
  return writeGuard(folder, state);
}

bool lockHeldTooLong(const std::wstring& folder, UcError* error) {
  std::optional<GuardState> state = readGuard(folder, error);
  if (!state) return false;
  const std::uint64_t now = secondsNow();
  if (state->lock_held_since && *state->lock_held_since <= now) {
    return heldTooLong(*state->lock_held_since, now);
  }
  state->lock_held_since = now;
  *error = writeGuard(folder, *state);
  return false;
}

void noteLockFree(const std::wstring& folder) {
  UcError unread;
  std::optional<GuardState> state = readGuard(folder, &unread);
  if (!state || !state->lock_held_since) return;
  state->lock_held_since.reset();
  (void)writeGuard(folder, *state);
}

UcError markRecordFailed(const std::wstring& folder, std::string_view message) {
  namespace record_state = updater::record_state;
  const std::wstring path = joinPath(folder, names::kRunRecord);
  UcError error;
  const std::optional<std::string> content = readSmallFile(path, &error);
  if (!error.ok() || !content) return error;
  const std::optional<record_state::RecordState> state = record_state::parse(*content);
  if (!state || (state->phase != record_state::Phase::running &&
                 state->phase != record_state::Phase::rolling_back)) {
    return {};
  }
  const record_state::Append append =
      record_state::appendTo(*state, record_state::failedLine(message));
  return writeFlushedAt(path, append.offset, append.bytes);
}

}  // namespace update_client
