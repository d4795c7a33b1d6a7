// The decisions the launcher takes on a Windows error number, kept apart from windows.h so that
// they are unit-tested on every host.
#pragma once

#include <cstdint>

#include "error_numbers.h"

namespace updater::system_errors {

using namespace platform::error_numbers;

// Whether an operation refused with `code` on a file with `attributes` is to be tried again once
// the read-only attribute is cleared: Windows refuses to replace, delete or open for writing a
// read-only file with access denied. Read-only is no hold, so this comes before any waiting. A
// folder keeps its attribute: on a folder it does not stop a move or a write inside it.
bool readOnlyStandsInTheWay(std::uint32_t code, std::uint32_t attributes);

// Whether a delete with POSIX semantics failed because the system or the file system does not
// offer it (Windows before 10, a file system without it), so that DeleteFileW is tried in its
// place. Any other failure is the removal's own.
bool posixDeleteUnavailable(std::uint32_t code);

// Whether the failed question for the manager file's attributes means that no such file exists;
// any other failure is reported as the start's failure, with the system's message.
bool managerFileMissing(std::uint32_t code);

}  // namespace updater::system_errors
