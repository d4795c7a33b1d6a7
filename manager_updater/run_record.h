// The run's progress as the disk shows it, for a later run to finish what an ended one began: the
// run record, written before the first move and removed before the manager starts, and the lock
// that keeps a second launcher out of the installation while one runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32.h"

namespace updater::run_record {

// Opens the installation's lock, without sharing and deleted when closed: held for the whole run,
// let go by the system however the process ends. Fails while another launcher holds it.
[[nodiscard]] win32::Result<win32::UniqueFile> lockInstallation();

// The operation that the record of an earlier run names; nothing when there is no record. A
// record that names no operation was cut short before it was flushed, so before the first move of
// its run: it counts as none.
[[nodiscard]] win32::Result<std::optional<std::string>> read();

// Writes the record for `operation` and flushes it to the disk, so that a later run learns of the
// moves that follow even after a power cut.
[[nodiscard]] win32::Status write(std::string_view operation);

// Removes the record; one that is not there counts as removed.
[[nodiscard]] win32::Status remove();

}  // namespace updater::run_record
