// Windows error numbers and file attributes as the system gives them (winerror.h, winnt.h), for
// the decisions taken on them apart from windows.h, so that those are unit-tested on every host.
#pragma once

#include <cstdint>

namespace platform::error_numbers {

inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDirNotEmpty = 145;

// File attributes (FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kReadOnlyAttribute = 0x1;
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;

}  // namespace platform::error_numbers
