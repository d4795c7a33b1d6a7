/*
 * Decides from values handed in whether the launcher may be started again while nothing moves
 * forward; it opens no file and reads no clock. lastProgressAt and progressKey condense the log
 * and the run record into one string, and decideStart compares it with the key stored at the last
 * start. The state that decideStart or afterAskedStart returns becomes the stored one for the next
 * decision, with formatGuard and parseGuard as its way to text and back. The log's size at the
 * last start tells whether a log line can belong to that start.
 */
#include "guard_rules.h"

#include <array>
#include <charconv>

#include "record_state.h"

namespace update_client {
namespace {

// The lines of a file done: a move of an update or a downgrade, a restore or a removal of a
// rollback.
constexpr std::array<std::string_view, 3> kProgressLabels = {
    "Moved:  ", "Restored:  ", "Removed:  "};
// Compared with the beginning of the last run's line, both spaces included, so it must match the
// launcher's text exactly.
constexpr std::string_view kLockLabel = "Cannot lock the installation:  ";
// "YYYY/MM/DD hh:mm:ss ": the time in front of every line of the log.
constexpr std::size_t kTimeWidth = 20;

// The launcher's switch for an operation: a rollback is "-downgrade" on a failed update.
std::string_view switchOf(UcOperation operation) {
  switch (operation) {
    case UcOperation::update:
      return "update";
    case UcOperation::downgrade:
    case UcOperation::rollback:
      return "downgrade";
    default:
      return "none";
  }
}

std::optional<UcOperation> switchNamed(std::string_view name) {
  // Rollback is not tried, because its switch is also "downgrade"; parseGuard restores it from the
  // separate line.
  for (const UcOperation operation :
       {UcOperation::none, UcOperation::update, UcOperation::downgrade}) {
    if (switchOf(operation) == name) return operation;
  }
  return std::nullopt;
}

bool showsProgress(std::string_view message) {
  for (const std::string_view label : kProgressLabels) {
    if (message.starts_with(label)) return true;
  }
  return false;
}

template <typename Number>
bool readNumber(std::string_view text, Number* number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  // The whole text must be used up: "12x", an empty value, a minus sign and a number too large for
  // the type are all refused.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

void addLine(std::string& text, std::string_view name, std::string_view value) {
  text.append(name).append("\t").append(value).append("\n");
}

}  // namespace

std::string formatGuard(const GuardState& state) {
  std::string text;
  addLine(text, "progress", state.progress);
  addLine(text, "starts", std::to_string(state.starts));
  addLine(text, "lock_line_starts", std::to_string(state.lock_line_starts));
  addLine(text, "start_error", std::to_string(state.start_error));
  addLine(text, "operation", switchOf(state.operation));
  if (state.operation == UcOperation::rollback) addLine(text, "rollback", "1");
  addLine(text, "log_at_start", std::to_string(state.log_at_start));
  // No line stands for no value, which keeps it apart from a time of 0.
  if (state.lock_held_since) {
    addLine(text, "lock_held_since", std::to_string(*state.lock_held_since));
  }
  return text;
}

std::optional<GuardState> parseGuard(std::string_view text) {
  // A name that has no line keeps its default, so an empty text gives a fresh state; of a repeated
  // name the last line counts.
  GuardState state;
  bool rollback = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // written whole, so never cut
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, tab);
    const std::string_view value = line.substr(tab + 1);
    bool read = true;
    if (name == "progress") {
      state.progress = value;
    } else if (name == "starts") {
      read = readNumber(value, &state.starts);
    } else if (name == "lock_line_starts") {
      read = readNumber(value, &state.lock_line_starts);
    } else if (name == "start_error") {
      read = readNumber(value, &state.start_error);
    } else if (name == "operation") {
      const std::optional<UcOperation> operation = switchNamed(value);
      read = operation.has_value();
      if (read) state.operation = *operation;
    } else if (name == "rollback") {
      // Both take the result of the comparison, so any value other than "1", even "0", refuses the
      // file.
      read = rollback = value == "1";
    } else if (name == "log_at_start") {
      read = readNumber(value, &state.log_at_start);
    } else if (name == "lock_held_since") {
      read = readNumber(value, &state.lock_held_since.emplace());
    }
    if (!read) return std::nullopt;
  }
  // Settled after the loop, so the order of the two lines does not matter. A rollback mark beside
  // any operation but downgrade is a contradiction and refuses the file.
  if (rollback) {
    if (state.operation != UcOperation::downgrade) return std::nullopt;
    state.operation = UcOperation::rollback;
  }
  return state;
}

std::optional<std::uint64_t> lastProgressAt(std::string_view tail, std::uint64_t tail_start) {
  // Goes backwards a line at a time, with `end` at the line feed that closes the line. In "a\nb\n"
  // the first pass sees the empty rest after the last feed, the second sees "b".
  for (std::size_t end = tail.size(); end > 0;) {
    const std::size_t feed = tail.rfind('\n', end - 1);
    const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view line = tail.substr(line_start, end - line_start);
    // A whole line: one that begins at a line feed, or at the log's first byte.
    const bool whole = feed != std::string_view::npos || tail_start == 0;
    if (whole && line.size() > kTimeWidth && showsProgress(line.substr(kTimeWidth))) {
      return tail_start + line_start;
    }
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  return std::nullopt;
}

std::string progressKey(std::optional<std::uint64_t> last_progress,
                        const std::optional<std::string>& run_record) {
  // The key is only ever compared whole, so a change in any part of it makes a new state: "1040 no
  // record" differs from "- no record".
  std::string key = last_progress ? std::to_string(*last_progress) : "-";
  key += " ";
  if (!run_record) return key + "no record";
  const std::optional<updater::record_state::RecordState> state =
      updater::record_state::parse(*run_record);
  if (!state) return key + "no operation";
  using updater::record_state::Phase;
  // Both phases give the same key, so a rollback that fails does not by itself begin a new count.
  const bool rollback =
      state->phase == Phase::rolling_back || state->phase == Phase::rollback_failed;
  return key + state->operation + (rollback ? " rollback" : "");
}

GuardDecision decideStart(const GuardState& stored, std::string_view progress,
                          std::uint64_t log_size, const UcLastRun& last_run,
                          UcOperation operation) {
  const bool same_state = stored.progress == progress;
  std::uint32_t starts = same_state ? stored.starts : 0;
  std::uint32_t lock_line_starts = same_state ? stored.lock_line_starts : 0;
  // Only a start that ran can fail to make progress: one that found the lock held did not.
  if (starts > 0 && log_size > stored.log_at_start && last_run.line.starts_with(kLockLabel) &&
      lock_line_starts < kUncountedLockLineStarts) {
    // Takes back the previous start's count. If the first start met the lock, starts goes 1 to 0
    // and the next start makes it 1 again; a second lock line is counted, making 2, and the call
    // after that refuses. One state thus gets at most three starts.
    --starts;
    ++lock_line_starts;
  }
  // The stored state goes back unchanged, so that stoppedDetail can still read the last start's
  // error and log size from it.
  if (starts >= kStartsWithoutProgress) return {false, stored};
  // Copied first so that lock_held_since, which is not set here, is carried over.
  GuardState next = stored;
  next.progress = progress;
  next.starts = starts + 1;
  next.lock_line_starts = lock_line_starts;
  next.start_error = 0;
  next.operation = operation;
  next.log_at_start = log_size;
  return {true, next};
}

GuardState afterAskedStart(GuardState stored, std::string_view progress, std::uint64_t log_size,
                           UcOperation operation) {
  stored.progress = progress;
  // Zero, not one: the asked start is not counted, so the library still has its full number of
  // starts at this progress.
  stored.starts = 0;
  stored.lock_line_starts = 0;
  stored.start_error = 0;
  stored.operation = operation;
  stored.log_at_start = log_size;
  return stored;
}

std::string stoppedDetail(const GuardState& stored, std::uint64_t log_size,
                          const UcLastRun& last_run, std::string_view start_error_text) {
  // The error comes first, since a launcher that did not start wrote nothing. Without log growth
  // the last line is from an earlier run and is not quoted.
  if (stored.start_error != 0) return std::string(start_error_text);
  if (log_size > stored.log_at_start) return "its last line: " + last_run.line;
  return "it left no line in launcher.log";
}

bool heldTooLong(std::uint64_t since, std::uint64_t now) {
  // The first test guards the unsigned subtraction, which would wrap to a huge number if the clock
  // had been set back. Exactly 600 seconds is already too long.
  return now >= since && now - since >= kLockHeldLimitSeconds;
}

UcOperation lastRunOperation(UcOperation recorded, const GuardState& stored,
                             std::uint64_t log_size) {
  if (recorded != UcOperation::none) return recorded;
  // A log that has not grown shows no trace of a run since that start, so its operation is not
  // claimed.
  return log_size > stored.log_at_start ? stored.operation : UcOperation::none;
}

}  // namespace update_client
