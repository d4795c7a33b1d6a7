/*
 * Reads a list by giving readListLines a callback over the open file, then turns its outcome into
 * a PathList. The callback returns just a number, so the system's error travels beside it in
 * read_error.
 */
#include "path_list.h"

#include "file_system.h"
#include "list_lines.h"

namespace updater {

PathList parseFile(const std::string& path) {
  win32::Result<platform::UniqueFile> file = fs::openListForReading(path);
  if (!file) return PathList{{}, file.error()};

  LARGE_INTEGER size{};
  // A failed size query passes 0 and does not end the read.
  const size_t expected_bytes =
      GetFileSizeEx(file->get(), &size) ? static_cast<size_t>(size.QuadPart) : 0;

  std::optional<Error> read_error;
  ListLines lines = readListLines(
      [&](std::span<char> into) -> long long {
        DWORD got = 0;
        if (!ReadFile(file->get(), into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) {
          const DWORD code = GetLastError();
          // ReadFile reports a pipe whose writer has closed as a failure, so it is turned into the
          // 0 of a normal end.
          if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
          read_error = systemError("read", path, code);
          return -1;
        }
        return got;
      },
      expected_bytes);

  PathList list{std::move(lines.entries), std::nullopt};
  if (lines.outcome == ListLines::Outcome::kLineTooLong) {
    list.error = fixedError("read", path, std::string(kLineTooLongText));
  } else if (lines.outcome == ListLines::Outcome::kListTooLarge) {
    list.error = fixedError("read", path, std::string(kListTooLargeText));
  } else if (lines.outcome == ListLines::Outcome::kReadFailed) {
    list.error = read_error;
  }
  return list;
}

}  // namespace updater
