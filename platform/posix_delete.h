// A delete with POSIX semantics (Windows 10 and later): the name goes at once, even while another
// process holds the file open with delete sharing. The headers declare it only for builds that
// require such a Windows; on older systems the call fails with ERROR_INVALID_PARAMETER.
#pragma once

#include "windows_api.h"

namespace platform {

inline const auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct FileDispositionInfoEx {
  DWORD flags;
};
inline constexpr DWORD kDispositionDelete = 0x1;
inline constexpr DWORD kDispositionPosixSemantics = 0x2;
inline constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

}  // namespace platform
