// The rollback of a failed update (`-downgrade` on an update's record marked failed): the installed
// files that the update moved come back from the backup kept for it, what it added goes, and the
// installation is the one before the update.
#pragma once

#include "own_file.h"
#include "record_state.h"

namespace updater {

// Rolls back the update that `record` names, or finishes a rollback that an ended run began: checks
// that the backup was made for this very update, records that a rollback is under way, decides
// from the disk what to put back and what to remove and writes that down, then does it, removes
// both source folders and the plan and deletes the marker. Returns once only the manager's start is
// left; ends the run with a failure line otherwise (before the check: touching nothing).
void rollBack(const record_state::RecordState& record, OwnFile& own);

}  // namespace updater
