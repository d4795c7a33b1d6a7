#include "blocking_check.h"

#include "file_system.h"
#include "run_log.h"

namespace updater {

void checkBlockerFiles(const EntryList& blocker_files) {
  std::vector<win32::UniqueFile> checked;
  checked.reserve(blocker_files.size());
  for (const std::string_view listed : blocker_files) {
    const std::string entry(listed);
    // Write access without delete sharing fails while a process runs the file or holds it
    // without write sharing; no data is touched and nothing is created.
    win32::Result<win32::UniqueFile> checked_file = fs::openForBlockingCheck(entry);
    if (!checked_file) {
      Error error = checked_file.error();
      // An empty name names no file, whatever the system makes of it.
      if (entry.empty()) error = systemError("open", entry, ERROR_FILE_NOT_FOUND);
      if (fs::isDirectory(entry)) error = fixedError("open", entry, "is a directory");
      run_log::fatal("File Blocked: ", error);
    }
    checked.push_back(std::move(*checked_file));
  }
  while (!checked.empty()) checked.pop_back();  // the last opened is closed first
}

}  // namespace updater
