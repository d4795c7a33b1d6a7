// The run's progress as the disk shows it, for a later run to finish what an ended one began: the
// run record, written before the first move and removed before the manager starts, and the lock
// that keeps a second launcher out of the installation while one runs. The record's contents and
// their meaning are record_state's; every change here is one call that returns its status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record_state.h"
#include "win32_result.h"

namespace updater::run_record {

// Opens the installation's lock, without sharing and deleted when closed: held for the whole run,
// let go by the system however the process ends. Fails while another launcher holds it.
[[nodiscard]] win32::Result<platform::UniqueFile> lockInstallation();

// The record of an earlier run as it stands; nothing when there is no record. A record that names
// no operation was cut short before it was flushed, so before the first move of its run: it counts
// as none.
[[nodiscard]] win32::Result<std::optional<record_state::RecordState>> read();

// Writes the record for `operation`, with the staging's identity when it has one, and flushes it
// to the disk, so that a later run learns of the moves that follow even after a power cut.
[[nodiscard]] win32::Status write(std::string_view operation, std::string_view identity);

// The identity that the staging in `source_folder` carries; empty when it carries none.
std::string stagingIdentity(std::string_view source_folder);

// Appends one of record_state's lines to the record that this run has read or written, over a
// line that an ended change left cut short, and flushes it.
[[nodiscard]] win32::Status append(std::string_view line);

// From now on, a failure line that ends the run first marks the record failed with the line's
// message and flushes it. Called once the run has written the record or taken up an earlier one.
void markFailuresFromNow();

// Removes the record; one that is not there counts as removed. No failure marks it afterwards.
[[nodiscard]] win32::Status remove();

}  // namespace updater::run_record
