/*
 * Writes bytes to a handle that the caller owns, either in a single try or in parts until all are
 * written and flushed.
 */
#include "file_write.h"

#include <algorithm>

namespace platform {

bool writeOnce(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

WriteFailure writeAllFlushed(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), part, &written, nullptr)) {
      return {"write", GetLastError()};
    }
    // Moves on by what was written, not by what was asked, so a short write continues where it
    // ended.
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(handle)) return {"flush", GetLastError()};
  return {};
}

}  // namespace platform
