// Lexical path work on list entries: no file system is consulted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "list_lines.h"

namespace updater {

// Cleans a slash-separated path: repeated slashes become one, "." elements go, ".." removes the
// element before it (kept at the start of a relative path, dropped at the root), "" becomes ".".
std::string cleanSlashPath(std::string_view path);

// The folder that must exist before `file_path` can be created: everything before the last slash
// or backslash, with backslashes taken as slashes and cleaned; "." when there is no separator.
std::string parentFolder(std::string_view file_path);

// The folders to create for `dir`, from the top down: "a/b\c" gives "a", "a/b", "a/b\c".
std::vector<std::string> folderLevels(std::string_view dir);

// What else a run's entries may not name, beyond leaving the installation.
struct EntryRules {
  std::string_view source_folder;  // the run's source folder: "files_to_update" or "backup"
  std::string_view own_file_name;  // the launcher's own file name, for its leftover "<name>.old"
};

// Whether the launcher accepts the entry: the lexical checks alone (a caller resolves short names
// first). Refused:
// - a rooted entry (leading slash or backslash), one holding a colon (drive letters, streams), one
//   whose ".." climbs above its start, and one with an element made only of dots and spaces other
//   than "." and "..": Windows drops trailing dots and spaces, so "...", ".. " or ". ." can act as
//   ".." or as the folder itself;
// - an element that names a DOS device (namesDosDevice): Windows opens the device, not a file;
// - a destination that is the source folder or lies inside it: the removal of the source folder
//   would take the moved file with it;
// - a destination that is a file the run itself holds, writes or deletes: launcher.log,
//   .need_reboot, the record, the lock and "<own_file_name>.old";
// - the entry "files", whose staged file is the list itself.
// Destinations are compared as destination keys are (formDestinationKey), letters in ASCII case.
bool isSafeEntry(std::string_view entry, const EntryRules& rules);

// Whether a path element names a DOS device: its part before the first dot, less trailing spaces,
// is CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (the digit also a superscript 1, 2 or 3, in
// UTF-8) or CONIN$ or CONOUT$, in any ASCII case.
bool namesDosDevice(std::string_view element);

// The form in which two safe entries name the same destination exactly when their forms are
// equal: either separator taken as "/", empty and "." elements dropped, ".." resolved, trailing
// dots and spaces of each element dropped, ASCII letters in upper case. `key` is overwritten, so
// one string serves a whole list. Letters beyond ASCII are left for the system's own folding.
void formDestinationKey(std::string_view entry, std::string& key);

// A hash of a destination key, for finding equal keys without holding them all.
std::uint32_t keyHash(std::string_view key);

// For each entry, whether an earlier entry names the same destination: their keys, with letters
// beyond ASCII folded by `fold_case`, are equal. Entries are sorted by the hash of their key
// beside their index, 8 bytes an entry, and only entries whose hashes meet have their keys
// compared: the list itself stays the largest thing a run holds.
using CaseFold = void (*)(std::string& key);
std::vector<bool> findRepeatedDestinations(const EntryList& entries, CaseFold fold_case);

// Whether the entry's last element, less trailing dots and spaces, is `file_name` without regard
// to ASCII case: the cheap test before asking whether an entry is a given file.
bool lastElementIs(std::string_view entry, std::string_view file_name);

// Whether a path may reach the classic length limit once made full, when the working folder's
// full form has `folder_length` characters and the path itself `path_length` (in UTF-16 units).
// Paths that are not plainly relative (rooted, or with a drive) always may.
bool mayReachClassicLimit(std::string_view path, size_t path_length, size_t folder_length);

// A full Windows path in the form that lifts the classic length limit: "\\?\C:\..." or
// "\\?\UNC\server\share\..." for a network path. Paths already in that form stay as they are.
std::u16string extendedLengthPath(std::u16string_view full_path);

// Paths whose full form has at least this many characters go to the system in extended form.
inline constexpr size_t kClassicPathLimit = 248;

}  // namespace updater
