// The path-list reader: .blocking_files and the source folder's list `files`.
#pragma once

#include <optional>
#include <string>

#include "error.h"
#include "list_lines.h"

namespace updater {

struct PathList {
  EntryList entries;  // in file order; those read before an error, if any
  std::optional<Error> error;
};

// Reads a list file: "open" and "read" errors with the path, or the over-long line error. The file
// is closed before it returns.
PathList parseFile(const std::string& path);

}  // namespace updater
