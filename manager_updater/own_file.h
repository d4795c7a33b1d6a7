// The launcher's own program file, which an update may replace while the launcher runs from it:
// Windows refuses to overwrite a running program's file but lets it be renamed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "win32_result.h"

namespace updater {

// Which file a handle refers to: the volume and the file's id. The id is the 128-bit one where the
// file system gives it (ReFS ids do not fit in 64 bits), else the 64-bit file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<BYTE, 16> id{};
  bool operator==(const FileIdentity&) const = default;
};

struct OwnFile {
  std::wstring path;                     // the file the process was started from, in full
  std::string name;                      // its last element, for the cheap first test
  std::optional<FileIdentity> identity;  // asked once, when an entry first bears its name
  bool moved_aside = false;              // renamed to path + ".old" by this run
};

OwnFile findOwnFile();

// Whether the entry's destination is the launcher's own file: the same volume and file id,
// however it is spelled. Only entries that bear its name are asked about.
bool namesOwnFile(OwnFile& own, std::string_view entry);

// Whether the entry's last element is the launcher's file name, or, for a launcher that runs from
// its leftover "<name>.old", that name less ".old": the entries that never get an empty
// placeholder, since the manager starts whatever program file it finds there.
bool isLauncherFileName(const OwnFile& own, std::string_view entry);

// Renames the own file to path + ".old", replacing an earlier leftover (read-only or not), so that
// an entry can be moved in. The error reads "rename <name> <name>.old: message".
[[nodiscard]] win32::Status moveOwnFileAside(OwnFile& own);

// Renames it back after the move in failed; a failure here leaves the move's error to report.
[[nodiscard]] win32::Status putOwnFileBack(OwnFile& own);

// Deletes the path + ".old" that an earlier run left, read-only or not, unless this run runs from
// it or the launcher runs from outside the installation folder: a copy started from elsewhere
// deletes nothing there. A missing leftover is no error; one that cannot be deleted reads
// "remove <name>.old: message".
[[nodiscard]] win32::Status deleteLeftoverOwnFile(const OwnFile& own);

}  // namespace updater
