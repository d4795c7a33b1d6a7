// Lexical path work on list entries: no file system is consulted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "list_lines.h"

namespace updater {

// Cleans a slash-separated path: repeated slashes become one, "." elements go, ".." removes the
// element before it (kept at the start of a relative path, dropped at the root), "" becomes ".".
std::string cleanSlashPath(std::string_view path);

// The folder that must exist before `file_path` can be created: everything before the last slash
// or backslash, with backslashes taken as slashes and cleaned; "." when there is no separator.
std::string parentFolder(std::string_view file_path);

// `name` in `folder`, joined by a backslash.
std::string inFolder(std::string_view folder, std::string_view name);

// The folders to create for `dir`, from the top down: "a/b\c" gives "a", "a/b", "a/b\c".
std::vector<std::string> folderLevels(std::string_view dir);

// The one model of a destination: the path that a move to `entry` writes, the way Windows reads
// the entry below the working folder, into `path` (overwritten, so that one string serves a whole
// list): elements joined by backslashes, empty and "." elements dropped, ".." resolved, trailing
// dots and spaces of each element dropped. The check, the repeated destinations, the own-file
// test, the folders made and the moves all read an entry by it.
// False when Windows would not read the entry as that path below the working folder:
// - it is rooted (leading slash or backslash) or holds a colon (drive letters, streams);
// - a ".." climbs above its start;
// - an element other than "." and ".." is made only of dots and spaces: Windows drops trailing
//   dots and spaces, so "...", ".. " or ". ." can act as ".." or as the folder itself;
// - an element that a separator follows ends in a space, or in a dot after another dot or a space
//   ("lib /x", "lib../x", "lib. /x"): Windows keeps those there, less one final dot, but drops
//   them from a last element, so that the folder made and the path moved to would differ;
// - it ends in a separator: it names a folder, not a file;
// - an element names a DOS device (namesDosDevice): Windows opens the device, not a file.
// `path` holds the best reading even then, every element less its trailing dots and spaces.
bool formDestination(std::string_view entry, std::string& path);

// What else a run's entries may not name, beyond leaving the installation.
struct EntryRules {
  // The run's source folder, "files_to_update" or "backup", where a staged file is looked for
  // (both are refused as destinations by the registry of owned names).
  std::string_view source_folder;
  std::string_view own_file_name;  // the launcher's own file name, also for "<name>.old"
};

// Whether a destination that formDestination formed may be written by the run. Refused:
// - a first element that the launcher or the update client owns (installation_files::isOwnedName:
//   either source folder, the log, the marker, the blocking list, the names with a reserved
//   prefix, "<own_file_name>.old"), or anything below it: the run or the client holds, writes,
//   renames or deletes it, and the removal of a source folder would take a moved file with it;
// - anything below the launcher's own file (the file itself may be replaced);
// - the list "files" at the top, whose staged file is the list itself.
// Elements deeper down are ordinary names. Compared in ASCII case.
bool isSafeDestination(std::string_view path, const EntryRules& rules);

// Whether the launcher accepts the entry by its spelling alone: formDestination reads it as
// Windows does and isSafeDestination accepts that (a caller resolves short names besides).
bool isSafeEntry(std::string_view entry, const EntryRules& rules);

// Whether a path element has the form of an 8.3 short name that Windows or Wine generates: a "~",
// at most 8 characters before a dot and at most 3 after it, no second dot and no space
// ("FILES_~1", "_LAU~YTN", "LAUNCH~1.OLD"). Such a name may reach another file than it spells.
bool hasShortNameForm(std::string_view element);
// Whether an element of a path, split at either separator, has that form.
bool hasShortNameElement(std::string_view path);

// Whether a path element names a DOS device: its part before the first dot, less trailing spaces,
// is CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (the digit also a superscript 1, 2 or 3, in
// UTF-8) or CONIN$ or CONOUT$, in any ASCII case.
bool namesDosDevice(std::string_view element);

// The form in which two safe entries name the same destination exactly when their forms are
// equal: formDestination's path with "/" in front of each element and ASCII letters in upper case.
// `key` is overwritten, so one string serves a whole list. Letters beyond ASCII are left for the
// system's own folding.
void formDestinationKey(std::string_view entry, std::string& key);

// A hash of a destination key, for finding equal keys without holding them all.
std::uint32_t keyHash(std::string_view key);

// For each entry, whether an earlier entry names the same destination: their keys, with letters
// beyond ASCII folded by `fold_case`, are equal. Entries are sorted by the hash of their key
// beside their index, 8 bytes an entry, and only entries whose hashes meet have their keys
// compared: the list itself stays the largest thing a run holds.
// The destinations of a list's entries that are written otherwise than they are spelled: those
// with short names, in long names (only such entries are resolved). By index, ascending.
struct WrittenDestinations {
  std::vector<std::pair<std::uint32_t, std::string>> resolved;
  // The path that entry `index` is written to: its resolved form, or the entry itself.
  std::string_view of(const EntryList& entries, size_t index) const;
};

// With `written`, the keys are formed from the written destinations.
using CaseFold = void (*)(std::string& key);
std::vector<bool> findRepeatedDestinations(const EntryList& entries, CaseFold fold_case,
                                           const WrittenDestinations& written = {});

// The line of the placement that fails for a file `file_elements` elements deep (counted from the
// top, at least 1) on the way to `destination`'s folder: "mkdir" and the level below the file
// when that level is still to be made, else "open" and the destination itself.
std::pair<std::string, std::string> blockedPlacement(std::string_view destination,
                                                     size_t file_elements);

// Whether the last element of the entry's destination (formDestination: "." and ".." resolved,
// trailing dots and spaces dropped) is `file_name` without regard to ASCII case: the cheap test
// before asking whether an entry is a given file. "launcher.exe/." ends in launcher.exe.
bool lastElementIs(std::string_view entry, std::string_view file_name);

}  // namespace updater
