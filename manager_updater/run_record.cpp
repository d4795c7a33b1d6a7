#include "run_record.h"

#include <vector>

#include "file_system.h"
#include "file_write.h"
#include "hold_policy.h"
#include "installation_files.h"
#include "paths.h"
#include "run_log.h"

namespace updater::run_record {
namespace {

namespace names = installation_files;

// A record is a few short lines and a failure line or two; anything larger is not one of ours.
constexpr size_t kLongestRecord = 16 * 1024 * 1024;

// In extended form where the installation lies deep enough to need it. Formed by the first read
// or write, before a failure may need it without allocating.
const std::wstring& recordPath() {
  static const std::wstring path = platform::systemPath(names::kRunRecord).value_or(L"");
  return path;
}

std::string recordName() { return std::string(names::kRunRecord); }

// The record as this run last read or wrote it: where its next line goes.
std::optional<record_state::RecordState> held;

// Replaces the record from `offset` on with `bytes`, cutting what lay there, and flushes it: a
// line cut short by an ended run counts as not written, and so does this one until it is whole.
// Allocates nothing, for the failure marks of the endings where memory is gone.
DWORD writeAt(std::size_t offset, std::string_view bytes) {
  platform::UniqueFile file(CreateFileW(recordPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
    return GetLastError();
  }
  return platform::writeAllFlushed(file.get(), bytes).code;
}

// Room for the failure mark, taken when the run begins to mark failures: the endings where memory
// is gone write it too. A longer message is cut short in the record (the log has it whole).
std::vector<char> failure_mark;
constexpr size_t kLongestFailureMark = 64 * 1024;

// The failure mark: the run ends right after it, so a mark that cannot be written even after
// waiting out a passing hold (on its own deadline) is left.
void markFailed(std::string_view message) {
  if (!held) return;
  const std::size_t size = record_state::failedAppendInto(*held, message, failure_mark);
  // A scanner that holds the record for a moment must not cost the mark: without it the
  // application would take the run for one still to finish and start the launcher again. The
  // policy's loop itself, not the run's whileHeld: no allocation and no log line, which the
  // endings where memory is gone cannot afford, and the failure line is still to come.
  std::uint32_t mark_waited_ms = 0;
  platform::hold_policy::Waited waited;
  (void)platform::hold_policy::tryWhileHeld(
      platform::hold_policy::Operation::ordinary, mark_waited_ms, waited,
      [&] { return writeAt(held->whole_size, std::string_view(failure_mark.data(), size)); },
      [](std::uint32_t ms) { Sleep(ms); });
}

}  // namespace

win32::Result<platform::UniqueFile> lockInstallation() {
  const std::wstring path = platform::systemPath(names::kRunLock).value_or(L"");
  // No security attributes: the manager that the run starts does not inherit the lock.
  platform::UniqueFile lock(
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!lock) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", std::string(names::kRunLock), code));
  }
  return lock;
}

win32::Result<std::optional<record_state::RecordState>> read() {
  (void)recordPath();  // formed now, for a failure mark that may not allocate
  win32::Result<std::optional<std::string>> content =
      fs::readWholeFile(recordName(), kLongestRecord);
  if (!content) return std::unexpected(content.error());
  held = *content ? record_state::parse(**content) : std::nullopt;
  return held;
}

win32::Status write(std::string_view operation, std::string_view identity) {
  std::string content = record_state::operationLine(operation);
  if (!identity.empty()) content += record_state::identityLine(identity);
  // The record reaches the disk before any file moves.
  if (win32::Status written = fs::writeFileFlushed(recordName(), content); !written) {
    return written;
  }
  (void)recordPath();
  held = record_state::parse(content);
  return {};
}

std::string stagingIdentity(std::string_view source_folder) {
  const win32::Result<std::optional<std::string>> text =
      fs::readWholeFile(inFolder(source_folder, names::kStagingIdentity), 1024);
  if (!text || !*text) return {};
  return std::string(record_state::identityIn(**text));
}

win32::Status append(std::string_view line) {
  if (!held) return std::unexpected(systemError("write", recordName(), ERROR_FILE_NOT_FOUND));
  const record_state::Append change = record_state::appendTo(*held, line);
  if (const DWORD code = writeAt(change.offset, change.bytes); code != ERROR_SUCCESS) {
    return std::unexpected(systemError("write", recordName(), code));
  }
  // The state after the change, as the next change and a failure mark need it.
  if (win32::Result<std::optional<record_state::RecordState>> now = read(); !now) {
    return std::unexpected(now.error());
  }
  return {};
}

void markFailuresFromNow() {
  failure_mark.resize(kLongestFailureMark);
  run_log::beforeFailureLine(markFailed);
}

win32::Status remove() {
  const DWORD code = DeleteFileW(recordPath().c_str()) ? ERROR_SUCCESS : GetLastError();
  if (code == ERROR_SUCCESS || fs::meansNotFound(code)) {
    held.reset();
    return {};
  }
  return std::unexpected(systemError("remove", recordName(), code));
}

}  // namespace updater::run_record
