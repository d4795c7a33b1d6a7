#include "record_state.h"

#include "installation_files.h"

namespace updater::record_state {
namespace {

constexpr std::string_view kFailedWord = "failed\t";
constexpr std::string_view kRetryWord = "retry";
constexpr std::string_view kRollbackWord = "rollback";

bool isOperation(std::string_view word) {
  return word == installation_files::kUpdateOperation ||
         word == installation_files::kDowngradeOperation;
}

void apply(RecordState& state, std::string_view line) {
  if (line.starts_with(kFailedWord)) {
    if (state.phase == Phase::running) state.phase = Phase::failed;
    if (state.phase == Phase::rolling_back) state.phase = Phase::rollback_failed;
    if (state.phase == Phase::failed || state.phase == Phase::rollback_failed) {
      state.message = line.substr(kFailedWord.size());
    }
  } else if (line == kRetryWord) {
    if (state.phase == Phase::failed) state.phase = Phase::running;
    if (state.phase == Phase::rollback_failed) state.phase = Phase::rolling_back;
    state.message.clear();
  } else if (line == kRollbackWord) {
    if (state.phase == Phase::failed && state.operation == installation_files::kUpdateOperation) {
      state.phase = Phase::rolling_back;
      state.message.clear();
    }
  }
}

}  // namespace

std::optional<RecordState> parse(std::string_view content) {
  const size_t first_end = content.find('\n');
  if (first_end == std::string_view::npos) {
    // One word, flushed whole before any move.
    if (!isOperation(content)) return std::nullopt;
    return RecordState{std::string(content), Phase::running, {}, content.size(), false};
  }
  const std::string_view first = content.substr(0, first_end);
  if (!isOperation(first)) return std::nullopt;
  RecordState state{std::string(first), Phase::running, {}, first_end + 1, true};
  size_t start = first_end + 1;
  for (size_t end = content.find('\n', start); end != std::string_view::npos;
       end = content.find('\n', start)) {
    apply(state, content.substr(start, end - start));
    start = end + 1;
    state.whole_size = start;
  }
  return state;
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

Append appendTo(const RecordState& state, std::string_view line) {
  Append append{state.whole_size, {}};
  if (!state.ends_with_line_feed) append.bytes += '\n';
  append.bytes += line;
  return append;
}

}  // namespace updater::record_state
