// What the rollback of a failed update does, decided from the disk before it changes anything and
// written down (installation_files::kRollbackPlan), so that a rollback ended at any moment is
// finished from the same decisions: once a file is put back, the disk alone no longer tells that
// the update had moved it. No windows.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::rollback_plan {

enum class Action {
  restore,             // the update moved it over an installed file: the backup's copy goes back
  remove,              // the update added it and moved it: it goes
  remove_placeholder,  // the update added it but never moved it: an empty placeholder goes
  remove_folder,       // a folder that the update's staging found missing: it goes if empty
};

struct Step {
  Action action;
  std::string entry;
  bool operator==(const Step&) const = default;
};

// The disk before the rollback begins.
struct Facts {
  std::vector<std::string> kept;  // the backup's list: the installed files that the update replaces
  std::vector<bool> kept_staged;  // whether each one's staged file is still in the source folder
  // The update's added list: the entries that were not installed, and the folders that it creates
  // (ending in "/"), as the manager's side wrote them before it committed the update.
  std::vector<std::string> added;
  std::vector<bool> added_staged;  // for each line of `added`: its staged file is still there
};

// Whether a line of the added list names a folder.
bool namesFolder(std::string_view added_line);

// An entry whose staged file is still in the source folder was never moved: it is not touched, so
// that a file still held there does not stop the rollback. Files first, then the folders, deepest
// first, so that each is empty by the time it is tried.
std::vector<Step> plan(const Facts& facts);

// The plan as written down: one "<action><TAB><entry>" line a step and a last line "end", so that a
// plan cut short is known as such.
std::string format(const std::vector<Step>& steps);
// Nothing when the text is not a whole plan.
std::optional<std::vector<Step>> parse(std::string_view text);

}  // namespace updater::rollback_plan
