// The file operations of a run, each returning its error value beside its result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32_result.h"

namespace updater::fs {

using win32::Result;
using win32::Status;

// Opens an existing file for writing, as the blocking check needs: nothing is created, truncated or
// written, and others may go on reading and writing it, but not delete it. The error reads
// "open PATH: message".
[[nodiscard]] Result<platform::UniqueFile> openForBlockingCheck(const std::string& path);

// Opens an existing list file for reading; others may go on reading and writing it.
[[nodiscard]] Result<platform::UniqueFile> openListForReading(const std::string& path);

// Whether the system answers that nothing exists at `path`. Any other failure of the question
// counts as not missing.
bool isMissing(std::string_view path);
// Whether a failed operation failed because nothing was at its path.
bool meansNotFound(DWORD code);
bool meansNotFound(const Error& error);
bool isDirectory(const std::string& path);

// The attributes of the source of a move from `from` to `to`; when the system cannot say what is
// there, the error that the move would report: "rename FROM TO: message".
[[nodiscard]] Result<DWORD> sourceAttributes(std::string_view from, std::string_view to);

// The attributes of what is at `path`, or the system's error number.
std::expected<DWORD, DWORD> attributesAt(std::string_view path);

// A path below a folder with the part of it that exists written in long names: Windows reaches a
// file or folder by its 8.3 short name too ("FILES_~1"), which the entry check must compare as
// the long one.
struct LongNames {
  std::string path;  // relative to the folder, elements joined by backslashes
  // Whether an element of the part that does not exist has the form of a short name
  // (hasShortNameForm): nothing exists there yet that it could name, but a file the run makes may
  // be given that short name, and the entry would then reach it.
  bool unresolved_short_name = false;
};

// `path` (a destination as formDestination forms it) below `folder` ("" for the working folder, or
// one element such as "files_to_update") in long names, as far as it exists.
LongNames inLongNames(std::string_view folder, std::string_view path);

// Creates each missing folder of `dir` from the top down; levels that exist already are fine.
[[nodiscard]] Status createFolders(const std::string& dir);

// Creates or truncates `path` as an empty, ordinary file.
[[nodiscard]] Status createEmptyFile(const std::string& path);

// Clears the read-only attribute of the file at `path` when that attribute is what made the system
// refuse an operation with `refusal` (read-only is no hold: nothing to wait for). Gives the
// attributes it had, for a caller that sets them back, or nothing when it cleared nothing.
std::optional<DWORD> clearReadOnlyInTheWay(std::string_view path, const Error& refusal);
// Sets the attributes that clearReadOnlyInTheWay gave back; a failure is not reported.
void restoreAttributes(std::string_view path, DWORD attributes);

// Moves a file over whatever file is at `to`; never copies between volumes or replaces a folder.
[[nodiscard]] Status moveReplacing(std::string_view from, std::string_view to);

// Deletes a file or an empty folder, clearing a read-only attribute that stands in the way. A
// missing path is an error.
[[nodiscard]] Status removePath(const std::string& path);

// Removes `path` and everything below it; a missing path counts as removed. Goes on past what it
// cannot remove and reports the first error. Links inside are removed as links, never followed.
[[nodiscard]] Status removeTree(const std::string& path);

// The whole of a small file, opened with full sharing; nothing when it is not there. A file
// longer than `limit` bytes is read up to it.
[[nodiscard]] Result<std::optional<std::string>> readWholeFile(const std::string& path,
                                                               size_t limit);

// Creates or replaces `path` with `bytes` and flushes it to the disk before it returns.
[[nodiscard]] Status writeFileFlushed(const std::string& path, std::string_view bytes);

}  // namespace updater::fs
