// The blocking check: every file of .blocking_files must open for writing before anything moves,
// the sign that the manager has exited and let go of its files.
#pragma once

#include "list_lines.h"

namespace updater {

inline constexpr const char* blocker_file_path = ".blocking_files";

// Opens every entry for writing and holds it until the last is open; the first that fails ends
// the run with "File Blocked: ".
void checkBlockerFiles(const EntryList& blocker_files);

}  // namespace updater
