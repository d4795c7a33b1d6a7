/*
 * Replays the text of the run record into a RecordState and forms the lines that change that text.
 * parse takes the operation from the first line and hands each later whole line to apply, so the
 * state depends on the order of the lines. courseOf and unfinishedWord read the result to settle
 * what a run does and what it reports. For a change, a line function forms the text and appendTo
 * pairs it with the offset where the whole lines end. The code touches no file itself.
 */
#include "record_state.h"

#include <algorithm>

#include "installation_files.h"

namespace updater::record_state {
namespace {

constexpr std::string_view kFailedWord = "failed\t";
constexpr std::string_view kRetryWord = "retry";
constexpr std::string_view kRollbackWord = "rollback";
constexpr std::string_view kIdentityWord = "identity\t";
constexpr std::string_view kPlanWord = "plan\t";

bool isOperation(std::string_view word) {
  return word == installation_files::kUpdateOperation ||
         word == installation_files::kDowngradeOperation;
}

void apply(RecordState& state, std::string_view line) {
  if (line.starts_with(kFailedWord)) {
    // The third test sees the phase that the first two leave. A second failed line in a row
    // therefore keeps the phase and replaces the message.
    if (state.phase == Phase::running) state.phase = Phase::failed;
    if (state.phase == Phase::rolling_back) state.phase = Phase::rollback_failed;
    if (state.phase == Phase::failed || state.phase == Phase::rollback_failed) {
      state.message = line.substr(kFailedWord.size());
    }
  } else if (line == kRetryWord) {
    // Each failed phase returns to the one it came from, so a retried rollback does not turn back
    // into an update.
    if (state.phase == Phase::failed) state.phase = Phase::running;
    if (state.phase == Phase::rollback_failed) state.phase = Phase::rolling_back;
    state.message.clear();
  } else if (line.starts_with(kIdentityWord)) {
    state.identity = line.substr(kIdentityWord.size());
  } else if (line.starts_with(kPlanWord)) {
    // A plan line counts only while a rollback is under way; in another phase it is passed over.
    if (state.phase == Phase::rolling_back) state.plan = line.substr(kPlanWord.size());
  } else if (line == kRollbackWord) {
    if (state.phase == Phase::failed && state.operation == installation_files::kUpdateOperation) {
      state.phase = Phase::rolling_back;
      state.message.clear();
      state.plan.clear();
    }
  }
}

// "<word><TAB><value>" and its line feed; `word` ends in its tab.
std::string valueLine(std::string_view word, std::string_view value) {
  std::string line(word);
  line += value;
  line += '\n';
  return line;
}

}  // namespace

std::optional<RecordState> parse(std::string_view content) {
  const size_t first_end = content.find('\n');
  if (first_end == std::string_view::npos) {
    // One word, flushed whole before any move.
    if (!isOperation(content)) return std::nullopt;
    // For "update" without a line feed, whole_size is 6, and appendTo then writes a line feed and
    // the new line from offset 6.
    return RecordState{std::string(content), Phase::running, {}, content.size(), false, {}, {}};
  }
  const std::string_view first = content.substr(0, first_end);
  if (!isOperation(first)) return std::nullopt;
  RecordState state{std::string(first), Phase::running, {}, first_end + 1, true, {}, {}};
  size_t start = first_end + 1;
  // Only text closed by a line feed reaches apply. With "update\nretry\nfai", whole_size ends at
  // 13, and the next append overwrites "fai".
  for (size_t end = content.find('\n', start); end != std::string_view::npos;
       end = content.find('\n', start)) {
    apply(state, content.substr(start, end - start));
    start = end + 1;
    state.whole_size = start;
  }
  return state;
}

std::string_view identityIn(std::string_view file_text) {
  std::string_view line = file_text.substr(0, file_text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr size_t kLongestIdentity = 64;
  const bool valid = !line.empty() && line.size() <= kLongestIdentity &&
                     std::all_of(line.begin(), line.end(), [](char c) {
                       // Plain range tests do not depend on the locale and refuse every byte
                       // outside ASCII.
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                              (c >= 'A' && c <= 'Z') || c == '-';
                     });
  // The result is a view into file_text, which must outlive it.
  return valid ? line : std::string_view();
}

Course courseOf(const std::optional<RecordState>& record, std::string_view operation) {
  if (!record) return Course::fresh;
  const bool downgrade = operation == installation_files::kDowngradeOperation;
  // Tested before the operations are compared: during a rollback the record still names the
  // update, so an update run would otherwise match it and resume.
  if (record->phase == Phase::rolling_back || record->phase == Phase::rollback_failed) {
    return downgrade ? Course::roll_back : Course::refuse;
  }
  if (record->operation == operation) {
    return record->phase == Phase::failed ? Course::retry : Course::resume;
  }
  // Only a failed update is rolled back: one that can still finish is finished first.
  if (downgrade && record->phase == Phase::failed) return Course::roll_back;
  return Course::refuse;
}

// The view may point into `record`, so it must not outlive it.
std::string_view unfinishedWord(const RecordState& record) {
  if (record.phase == Phase::rolling_back || record.phase == Phase::rollback_failed) {
    return kRollbackWord;
  }
  return record.operation;
}

std::string operationLine(std::string_view operation) {
  std::string line(operation);
  line += '\n';
  return line;
}

std::string failedLine(std::string_view message) {
  std::string line(kFailedWord);
  for (const char c : message) line += c == '\n' ? ' ' : c;
  line += '\n';
  return line;
}

std::string retryLine() { return std::string(kRetryWord) + '\n'; }

std::string rollbackLine() { return std::string(kRollbackWord) + '\n'; }

std::string identityLine(std::string_view identity) { return valueLine(kIdentityWord, identity); }

std::string planLine(std::string_view sha256) { return valueLine(kPlanWord, sha256); }

Append appendTo(const RecordState& state, std::string_view line) {
  Append append{state.whole_size, {}};
  if (!state.ends_with_line_feed) append.bytes += '\n';
  append.bytes += line;
  return append;
}

std::size_t failedAppendInto(const RecordState& state, std::string_view message,
                             std::span<char> out) {
  std::size_t size = 0;
  // Writes without a bounds check; the size tests below keep it inside `out`. With fewer than 9
  // bytes nothing is written and 0 is returned.
  const auto put = [&](char c) { out[size++] = c; };
  // Room for the line feed in front, the word and the closing line feed.
  if (out.size() < kFailedWord.size() + 2) return 0;
  if (!state.ends_with_line_feed) put('\n');
  for (const char c : kFailedWord) put(c);
  for (const char c : message) {
    // Keeps the last byte for the closing line feed. With 12 bytes and a line feed in front, 8 are
    // used before the message, which gets 3.
    if (size + 1 >= out.size()) break;
    put(c == '\n' ? ' ' : c);
  }
  put('\n');
  return size;
}

}  // namespace updater::record_state
