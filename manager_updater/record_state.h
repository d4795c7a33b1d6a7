// The run record's contents and what they mean, shared by the launcher, which writes it, and the
// update client, which decides from it at the application's start. No windows.h.
//
// The record, .launcher_record, is UTF-8 text of whole lines, each ended by a line feed; a change
// appends one line and flushes it, so that a run ended during a change leaves the old state or the
// new one:
//
//   update | downgrade       the first line: the operation under way (a record of that one word
//                            without a line feed counts as well)
//   failed<TAB><message>     the run ended with this failure line (the log line less its time)
//   retry                    a run started again on a failed record, before its first move
//   rollback                 a rollback of the failed update is under way (an update's record)
//   identity<TAB><id>        the identity of the staging that an update's run installs, which its
//                            backup carries too (written with the first line, in the same write)
//   plan<TAB><sha256>        the rollback's plan, by the SHA-256 of its bytes in lowercase hex:
//                            appended once the plan is written and flushed, so that only a plan
//                            that this record names is run
//
// Bytes after the last line feed were cut short and count as not written; a record whose first
// line names no operation counts as none (it was cut short before its flush, before any move).
// Lines of another form are passed over, so that a later launcher may add some.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updater::record_state {

enum class Phase {
  running,          // the operation is under way, or was ended: it is to be finished
  failed,           // it ended with a failure line: shown to the user, tried again on request
  rolling_back,     // a rollback of the failed update is under way, or was ended
  rollback_failed,  // the rollback ended with a failure line: only tried again
};

struct RecordState {
  std::string operation;  // "update" or "downgrade"
  Phase phase = Phase::running;
  std::string message;  // the failure line of the last "failed" line, in the failed phases
  // How many bytes of the record hold whole lines (or the one word of a record without a line
  // feed): a change is written from there, over whatever a cut-short change left.
  std::size_t whole_size = 0;
  bool ends_with_line_feed = true;
  std::string identity;  // the staging's identity, when the update's staging carried one
  std::string plan;      // the SHA-256 of the rollback's own plan, once the rollback named one
};

// What the record says; nothing when it names no operation.
std::optional<RecordState> parse(std::string_view content);

// The identity in the text of an identity file: its first line, when that is 1 to 64 letters,
// digits and dashes; empty otherwise.
std::string_view identityIn(std::string_view file_text);

// What a run of `operation` does with the record that it finds (nothing: no record).
enum class Course {
  fresh,      // no record: a run of its own, which writes one before its first move
  resume,     // the operation's own record, not failed: the ended run is finished
  retry,      // the operation's own record marked failed: "retry" goes in before the first move
  roll_back,  // a downgrade on an update's record marked failed, or on a rollback under way
  refuse,     // another operation is unfinished: the run ends touching nothing
};
Course courseOf(const std::optional<RecordState>& record, std::string_view operation);

// What a refused run names as unfinished: the record's operation, or "rollback" under way.
std::string_view unfinishedWord(const RecordState& record);

// The line of each change, line feed included. A line feed inside the message would end the line
// early: it is written as a space.
std::string operationLine(std::string_view operation);
std::string failedLine(std::string_view message);
std::string retryLine();
std::string rollbackLine();
std::string identityLine(std::string_view identity);
std::string planLine(std::string_view sha256);

// Where a change is written and what: from `offset` on, the file is replaced by `bytes` (the
// file is cut there first). A record of one word without a line feed gets its line feed first.
struct Append {
  std::size_t offset = 0;
  std::string bytes;
};
Append appendTo(const RecordState& state, std::string_view line);

// The bytes of appendTo(state, failedLine(message)) formed into fixed storage without allocating,
// for the endings where memory may be gone; a message too long for `out` is cut short, and the
// line still ends with its line feed. Written at state.whole_size. Returns the byte count.
std::size_t failedAppendInto(const RecordState& state, std::string_view message,
                             std::span<char> out);

}  // namespace updater::record_state
