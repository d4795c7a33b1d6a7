#include "blocking_check.h"

#include "file_system.h"
#include "hold_wait.h"
#include "run_log.h"

namespace updater {
namespace {

// Opens a listed file for writing as the check does, into `file`. A read-only file refuses that
// whether a process holds it or not, so its attribute is cleared for the open and set back at
// once: the open then fails only while a process holds the file. An empty entry and a folder are
// no holds: their errors stand at once.
win32::Status openListedFile(const std::string& entry, platform::UniqueFile& file) {
  win32::Result<platform::UniqueFile> opened = fs::openForBlockingCheck(entry);
  if (!opened) {
    // An empty name names no file, whatever the system makes of it.
    if (entry.empty()) return win32::failure("open", entry, ERROR_FILE_NOT_FOUND);
    if (fs::isDirectory(entry)) return std::unexpected(fixedError("open", entry, "is a directory"));
    const std::optional<DWORD> attributes = fs::clearReadOnlyInTheWay(entry, opened.error());
    if (!attributes) return std::unexpected(opened.error());
    win32::Result<platform::UniqueFile> reopened = fs::openForBlockingCheck(entry);
    fs::restoreAttributes(entry, *attributes);
    // Refused again for the same reason: the first refusal stands.
    if (!reopened && reopened.error().code != ERROR_ACCESS_DENIED) {
      return std::unexpected(reopened.error());
    }
    if (!reopened) return std::unexpected(opened.error());
    opened = std::move(reopened);
  }
  file = std::move(*opened);
  return {};
}

}  // namespace

void checkBlockerFiles(const EntryList& blocker_files) {
  std::vector<platform::UniqueFile> checked;
  checked.reserve(blocker_files.size());
  // One deadline for the whole check: a manager that is slow to exit lets go of all its files at
  // about the same time.
  std::uint32_t check_waited_ms = 0;
  for (const std::string_view listed : blocker_files) {
    const std::string entry(listed);
    // Write access without delete sharing fails while a process runs the file or holds it
    // without write sharing; no data is touched and nothing is created.
    platform::UniqueFile checked_file;
    if (win32::Status opened =
            hold_wait::whileHeld(hold_policy::Operation::ordinary, check_waited_ms,
                                 [&] { return openListedFile(entry, checked_file); });
        !opened) {
      run_log::fatal("File Blocked: ", opened.error());
    }
    checked.push_back(std::move(checked_file));
  }
  while (!checked.empty()) checked.pop_back();  // the last opened is closed first
}

}  // namespace updater
