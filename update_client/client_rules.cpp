/*
 * Answers questions about an update from an UpdateFacts value and from text already read, keeping
 * no state between calls. The questions about a run start from recordOf, which parses the record
 * anew each time. recordIsDone and recordedFailure build on it, operationLeft adds the staged
 * folder and marker, and pendingOperation narrows that to what may start unasked. A parsed,
 * unfinished record outranks the log, whose last line, classified by readLastRun, counts only
 * otherwise. The rest turns the library's note and hash list into text and back, and judges
 * entries, backups and job limits.
 */
#include "client_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "installation_files.h"
#include "paths.h"
#include "utf.h"

namespace update_client {
namespace {

namespace names = updater::installation_files;

constexpr std::string_view kFinishedLine = "Brox Manager has been launched";
// Compared whole and byte for byte, so this spelling must stay: with one letter changed,
// readLastRun would call such a run interrupted instead of failed.
constexpr std::string_view kUnknownOperationLine = "Uknown update operation";

// The beginnings of the launcher's failure lines.
constexpr std::array<std::string_view, 17> kFailurePrefixes = {
    "File Blocked:  ",
    "CheckBlockerFiles:  ",
    "Retrieving the name of the update files:  ",
    "Moving Failed:  ",
    "Failed to delete temp directory:  ",
    "Failed to delete reboot marker:  ",
    "Fatal error: ",
    "Cannot lock the installation:  ",
    "Unfinished operation:  ",
    "Cannot read the run record:  ",
    "Cannot write the run record:  ",
    // Written by launchers of other releases, which an installation may still hold.
    "Cannot delete the run record:  ",
    "Cannot roll back:  ",
    // Lines that hold an error alone: a folder or placeholder that could not be made, an empty
    // entry, the manager that could not be started.
    "mkdir ",
    "open ",
    "exec: ",
    "fork/exec ",
};

// "YYYY/MM/DD hh:mm:ss ": the time in front of every line the launcher writes.
constexpr std::size_t kTimeLength = 19;
// Checks the shape only: each 'd' stands for one digit and other characters must match exactly, so
// month 99 passes. The pattern is 20 characters, one more than kTimeLength, because it includes
// the space after the time.
bool hasTimePrefix(std::string_view line) {
  constexpr std::string_view kPattern = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kPattern.size()) return false;
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kPattern[i] == 'd' ? !digit : line[i] != kPattern[i]) return false;
  }
  return true;
}

}  // namespace

namespace record_state = updater::record_state;

std::optional<record_state::RecordState> recordOf(const UpdateFacts& facts) {
  // A record that is there but does not parse gives the same answer as no record. noteOfFinish and
  // restoreFinished test facts.run_record itself instead, so such a record still holds them back.
  if (!facts.run_record) return std::nullopt;
  return record_state::parse(*facts.run_record);
}

UcOperation recordedOperation(const UpdateFacts& facts) {
  const std::optional<record_state::RecordState> record = recordOf(facts);
  if (!record) return UcOperation::none;
  // The phase is looked at before the operation: a record of an update that is being rolled back
  // still names the update, yet what is left to finish is the rollback.
  if (record->phase == record_state::Phase::rolling_back ||
      record->phase == record_state::Phase::rollback_failed) {
    return UcOperation::rollback;
  }
  return record->operation == names::kUpdateOperation ? UcOperation::update
                                                      : UcOperation::downgrade;
}

bool recordIsDone(const UpdateFacts& facts) {
  const std::optional<record_state::RecordState> record = recordOf(facts);
  if (!record || facts.reboot_marker) return false;
  // A rollback's sources are both folders; an update keeps its backup after it is done.
  const bool rolls_back = record->phase == record_state::Phase::rolling_back ||
                          record->phase == record_state::Phase::rollback_failed;
  if (rolls_back) return !facts.update_folder && !facts.backup_folder;
  return record->operation == names::kUpdateOperation ? !facts.update_folder : !facts.backup_folder;
}

std::optional<std::string> recordedFailure(const UpdateFacts& facts) {
  const std::optional<record_state::RecordState> record = recordOf(facts);
  // A done record reports no failure even when its phase says failed, since no work is left to
  // retry.
  if (!record || recordIsDone(facts)) return std::nullopt;
  if (record->phase != record_state::Phase::failed &&
      record->phase != record_state::Phase::rollback_failed) {
    return std::nullopt;
  }
  return record->message;
}

bool lastRunFailed(const UpdateFacts& facts) {
  // A done record falls through to the log, just as a missing one does.
  if (recordOf(facts) && !recordIsDone(facts)) return recordedFailure(facts).has_value();
  return facts.last_run == UcRunKind::failed;
}

bool isFailureLine(std::string_view message) {
  if (message == kUnknownOperationLine) return true;
  for (const std::string_view prefix : kFailurePrefixes) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

// Line ends are stripped first, so that the last '\n' found is the one before the last line:
// "a\nb\r\n" becomes "a\nb", which gives "b".
UcLastRun readLastRun(std::string_view tail, bool from_start) {
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
  UcLastRun run;
  if (tail.empty()) return run;
  const std::size_t feed = tail.rfind('\n');
  std::string_view line = feed == std::string_view::npos ? tail : tail.substr(feed + 1);
  // With no '\n' in a tail that starts inside the log, the line's beginning is lost, so neither
  // its time nor its message can be matched.
  if (feed == std::string_view::npos && !from_start) {
    run.kind = UcRunKind::failed;
    run.line = line;
    return run;
  }
  if (hasTimePrefix(line)) {
    run.time = line.substr(0, kTimeLength);
    // Drops 20 characters, the time and its space, so that the comparisons below see the bare
    // message.
    line.remove_prefix(kTimeLength + 1);
  }
  run.line = line;
  // The finished line must match in full. A last line that is neither this nor a failure line
  // means that the run stopped without reporting an end.
  run.kind = line == kFinishedLine ? UcRunKind::finished
             : isFailureLine(line) ? UcRunKind::failed
                                   : UcRunKind::interrupted;
  return run;
}

UcOperation operationLeft(const UpdateFacts& facts) {
  // Must come first: recordedOperation does not look at the folders and would still name an
  // operation for a done record.
  if (recordIsDone(facts)) return UcOperation::none;
  if (const UcOperation recorded = recordedOperation(facts); recorded != UcOperation::none) {
    return recorded;
  }
  // The folder without the marker gives none.
  if (facts.update_folder && facts.reboot_marker) return UcOperation::update;
  return UcOperation::none;
}

UcOperation pendingOperation(const UpdateFacts& facts) {
  if (recordOf(facts)) return recordedFailure(facts) ? UcOperation::none : operationLeft(facts);
  // A failure line written before this staging was committed is not its run's.
  const bool failed_since_commit =
      facts.last_run == UcRunKind::failed &&
      (!facts.log_size_at_commit || facts.log_size > *facts.log_size_at_commit);
  // With 500 bytes logged at the commit, a failure line in a log still of 500 bytes is an earlier
  // run's and the update stays pending; at 620 bytes it stops the automatic start. With no size
  // noted, any failure line stops it.
  return failed_since_commit ? UcOperation::none : operationLeft(facts);
}

bool rollbackPossible(const UpdateFacts& facts) {
  const std::optional<record_state::RecordState> record = recordOf(facts);
  // A failed rollback does not qualify here; operationLeft already gives rollback for it. The
  // empty identity is ruled out before the comparison, so that two empty identities never count as
  // a match.
  return record && !recordIsDone(facts) && record->operation == names::kUpdateOperation &&
         record->phase == record_state::Phase::failed && !record->identity.empty() &&
         updater::record_state::identityIn(facts.backup_identity) == record->identity;
}

namespace {
constexpr std::string_view kConfirmed = "confirmed\t";
constexpr std::string_view kCommittedLine = "committed\t";
}  // namespace

LastUpdateNote readLastUpdateNote(std::string_view text) {
  LastUpdateNote note;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end == std::string_view::npos) break;  // cut short: not written
    // What follows the tab may be empty, which sets the field to an empty string: "kept no
    // backup", unlike an absent field. If a line is repeated, the last one wins.
    if (line.starts_with(kConfirmed)) {
      note.confirmed = std::string(line.substr(kConfirmed.size()));
    } else if (line.starts_with(kCommittedLine)) {
      note.committed = std::string(line.substr(kCommittedLine.size()));
    }
  }
  return note;
}

std::string lastUpdateNoteText(const LastUpdateNote& note) {
  std::string text;
  if (note.confirmed) text += std::string(kConfirmed) + *note.confirmed + "\n";
  if (note.committed) text += std::string(kCommittedLine) + *note.committed + "\n";
  return text;
}

// The confirmed id stays until noteOfFinish replaces it, so a commit that never finishes does not
// erase the last finished update.
LastUpdateNote noteOfCommit(LastUpdateNote note, std::string_view identity) {
  note.committed = std::string(identity);
  return note;
}

std::optional<LastUpdateNote> noteOfFinish(const LastUpdateNote& note, const UpdateFacts& facts,
                                           bool staging_there) {
  if (!note.committed || staging_there || facts.run_record || facts.update_folder ||
      facts.reboot_marker) {
    return std::nullopt;
  }
  // A committed id "ab12" needs a backup carrying "ab12"; an empty id needs no backup folder at
  // all. A mismatch leaves the note unchanged.
  const bool its_backup =
      note.committed->empty()
          ? !facts.backup_folder
          : facts.backup_folder &&
                updater::record_state::identityIn(facts.backup_identity) == *note.committed;
  if (!its_backup) return std::nullopt;
  return LastUpdateNote{.confirmed = note.committed, .committed = std::nullopt};
}

bool restoreFinished(const UpdateFacts& facts) {
  return !facts.run_record && !facts.update_folder && !facts.backup_folder && !facts.reboot_marker;
}

std::string backupRefusal(const LastUpdateNote& note, bool backup_folder,
                          std::string_view backup_identity) {
  // Tested before the folder, so this reason is given even when some backup folder is there.
  if (note.confirmed && note.confirmed->empty()) return "the last update installed kept no backup";
  if (!backup_folder) return "no backup is kept";
  if (!note.confirmed) return {};
  if (updater::record_state::identityIn(backup_identity) != *note.confirmed) {
    return "the backup belongs to another update than the last installed";
  }
  return {};
}

// The length 3 is passed with the set of forbidden characters because a plain literal would end at
// its NUL, and entries holding one would get past this test.
bool isAcceptedEntry(std::string_view entry) {
  // The launcher's own rules for an update's run, which the library stages.
  constexpr updater::EntryRules kUpdateRun{.source_folder = names::kUpdateFolder,
                                           .own_file_name = "launcher.exe"};
  // An entry is one line of the list: empty, or holding a line end or a NUL, it cannot be one.
  if (entry.empty() || entry.find_first_of(std::string_view("\n\r\0", 3)) != entry.npos) {
    return false;
  }
  // Text that is not UTF-8 would reach the system with replacements: another name than given.
  return platform::isValidUtf8(entry) && updater::isSafeEntry(entry, kUpdateRun);
}

std::string_view blockingFileRefusal(std::string_view entry) {
  if (!isAcceptedEntry(entry)) return "not a safe entry";
  // The comparison uses the destination key rather than the entry's own spelling, so spellings
  // that form the same key are refused alike.
  std::string key;
  updater::formDestinationKey(entry, key);
  // The running launcher's own image, which its blocking check cannot open for writing.
  if (key == "/LAUNCHER.EXE") return "the launcher's own file";
  return {};
}

BreakawayChoice chooseBreakaway(bool in_job, std::optional<std::uint32_t> limit_flags) {
  if (!in_job) return {};
  // Unreadable limits do not end here: they fall through to asking, like limits without this flag.
  if (limit_flags && (*limit_flags & kJobSilentBreakawayOk)) return {};
  // Asked even of a job whose limits say no: a system may not report them (Wine gives none), and
  // a job that does not allow it refuses the start, which is then made without.
  return {.ask_breakaway = true};
}

BreakawayChoice breakawayRefused() { return {.ask_breakaway = false, .may_not_outlive = true}; }

// The size tells apart two runs that end with the same line, since the log has grown in between.
std::string reportedKey(std::uint64_t log_size, const UcLastRun& run) {
  return std::to_string(log_size) + "\n" + run.time + " " + run.line;
}

KnownHashes readKnownHashes(std::string_view text) {
  KnownHashes hashes;
  const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    // UINT64_MAX has 20 digits, so longer text cannot fit. Taking another digit only while the
    // value is at most 1844674407370955160 keeps value * 10 + 9 within 64 bits.
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  };
  while (!text.empty()) {
    // Unlike in the note, a last line without '\n' is still read: the missing end is taken as the
    // text's size, and both cuts are clamped to it.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    std::string_view fields[4];
    // Splits at the first three tabs only, so an entry may itself hold tabs. With fewer tabs the
    // unset fields stay empty, and number() refuses them below.
    for (int i = 0; i < 3; ++i) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields[i] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    fields[3] = line;
    const auto size = number(fields[1]);
    const auto written = number(fields[2]);
    const bool hex = fields[0].size() == 64 &&
                     fields[0].find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!hex || !size || !written || fields[3].empty()) continue;
    // A later line for the same entry replaces the earlier one.
    hashes[std::string(fields[3])] = {std::string(fields[0]), *size, *written};
  }
  return hashes;
}

// The entry goes last, where readKnownHashes takes the rest of the line. The map's order makes
// equal sets give equal text.
std::string knownHashesText(const KnownHashes& hashes) {
  std::string text;
  for (const auto& [entry, known] : hashes) {
    text += known.sha256 + "\t" + std::to_string(known.size) + "\t" +
            std::to_string(known.written) + "\t" + entry + "\n";
  }
  return text;
}

}  // namespace update_client
