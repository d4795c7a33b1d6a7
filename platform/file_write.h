// Writes to an open file; the caller opens it its own way and names the path in its errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "windows_api.h"

namespace platform {

// Writes all of `bytes` in one call; failures are the caller's to ignore.
bool writeOnce(HANDLE handle, std::string_view bytes);

// What stopped a write: the step ("write" or "flush") and the Windows error number; no code
// is success.
struct WriteFailure {
  const char* step = nullptr;
  std::uint32_t code = 0;
  explicit operator bool() const { return step != nullptr; }
};

// Writes all of `bytes` from the file's current place on, then flushes them to the disk.
[[nodiscard]] WriteFailure writeAllFlushed(HANDLE handle, std::string_view bytes);

}  // namespace platform
