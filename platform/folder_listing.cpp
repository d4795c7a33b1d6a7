/*
 * Lists one folder without entering its subfolders.
 */
#include "folder_listing.h"

#include "handle.h"

namespace platform {

FolderListing listFolder(std::wstring_view folder) {
  FolderListing listing;
  std::wstring pattern(folder);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const UniqueFind find(FindFirstFileW(pattern.c_str(), &found));
  if (!find) {
    listing.code = GetLastError();
    return listing;
  }
  listing.opened = true;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..")
      listing.entries.push_back({found.cFileName, found.dwFileAttributes});
  } while (FindNextFileW(find.get(), &found));
  // The loop ends on any failure, and only ERROR_NO_MORE_FILES means that the names ran out.
  // Another code is returned beside the entries read so far.
  if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) listing.code = code;
  return listing;
}

}  // namespace platform
