// The check before the first move: every entry of the update list is read as Windows will write
// it, and the run ends before anything is touched when one of them could not be installed.
#pragma once

#include <string>
#include <vector>

#include "list_lines.h"
#include "own_file.h"
#include "paths.h"
#include "win32_result.h"

namespace updater {

// The source folder itself, asked about before its list is read: one that is a link or a junction
// would give the list, and the files it names, from outside the installation. The error reads
// `open <list_path>: passes through a link`.
win32::Status checkSourceFolder(const std::string& folder, const std::string& list_path);

// Refuses a file that `entries` name in the folder `src_path` ("backup\\") is a link or lies below
// one, checked before any of them is taken: a move would bring in what lies outside. The error
// reads `open <src_path><entry>: passes through a link` or `...: is a link`; an entry with a last
// "/" names a folder.
win32::Status checkNoLinkedSource(const EntryList& entries, const std::string& src_path);

// The list comes from a downloaded update: no entry may reach outside the installation, name a
// device, or land where the run's own files are, by any spelling. The result holds the long-name
// destinations of the entries written with short names; the error reads `unsafe path "<entry>"`.
win32::Result<WrittenDestinations> findUnsafeEntry(const EntryList& update_files,
                                                   const EntryRules& rules, OwnFile& own);

// Whether one entry passes the rules by which findUnsafeEntry checks a list, short names resolved
// the same way: for the lists and the plan of a rollback, whose entries the run does not move.
bool passesEntryRules(std::string_view entry, const EntryRules& rules, OwnFile& own);

// Ends the run, with the line that its move would have written, at the first entry in list order
// whose move could not succeed: an empty entry, a staged file that is missing, a folder, a link or
// below a link in the source folder, a destination named twice, one whose folder would have to
// be made where a file stands, or one that is a folder. A run that finishes an earlier one finds
// the staged files of the entries moved before gone; the result marks them, and only them.
std::vector<bool> checkUpdateFiles(const EntryList& update_files,
                                   const WrittenDestinations& written, const std::string& src_path,
                                   bool resumes);

}  // namespace updater
