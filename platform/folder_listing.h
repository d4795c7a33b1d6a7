// The names in a folder, for the walks that remove a tree: each caller removes by its own rules,
// the listing is the system's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windows_api.h"

namespace platform {

struct FolderEntry {
  std::wstring name;
  DWORD attributes = 0;
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // as far as the folder could be read
  std::uint32_t code = 0;            // 0, or the Windows error number that stopped the listing
  bool opened = false;               // whether the listing began: a failure after it is a read's
};

// The names in `folder` (a path as the system takes it) with their attributes, "." and ".." left
// out. A path in extended form is taken as it stands: a separator that it ends with is not doubled.
FolderListing listFolder(std::wstring_view folder);

// Whether a walk goes into what has these attributes: a folder, and not a link to one, which is
// removed as itself, never followed (following it would delete what it points to).
inline bool isFolderToEmpty(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace platform
