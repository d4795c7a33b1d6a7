// Lexical path work on list entries: no file system is consulted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Cleans a slash-separated path: repeated slashes become one, "." elements go, ".." removes the
// element before it (kept at the start of a relative path, dropped at the root), "" becomes ".".
std::string cleanSlashPath(std::string_view path);

// The folder that must exist before `file_path` can be created: everything before the last slash
// or backslash, with backslashes taken as slashes and cleaned; "." when there is no separator.
std::string parentFolder(std::string_view file_path);

// The folders to create for `dir`, from the top down: "a/b\c" gives "a", "a/b", "a/b\c".
std::vector<std::string> folderLevels(std::string_view dir);

// Whether a list entry stays inside the installation folder: not rooted (no leading slash or
// backslash), no colon (drive letters, streams), and no ".." that climbs above its start.
bool isSafeEntry(std::string_view entry);

// A full Windows path in the form that lifts the classic length limit: "\\?\C:\..." or
// "\\?\UNC\server\share\..." for a network path. Paths already in that form stay as they are.
std::u16string extendedLengthPath(std::u16string_view full_path);

// Paths whose full form has at least this many characters go to the system in extended form.
inline constexpr size_t kClassicPathLimit = 248;

}  // namespace updater
