// Holds a file open the way a running program does, until told to let go:
//   file_holder PATH SHARING READY
// PATH may be a folder too.
// SHARING is "none", "read", "readwrite" or "all" (read, write and delete). Once the file is open,
// READY is created; the holder lets go and exits when READY is deleted (or after a minute).
// Exit status: 0 let go as told, 2 bad arguments, 3 PATH cannot be opened, 4 READY cannot be
// made, 5 never told within the minute; the reason of 3 and 4 goes to standard error.
#include <cstdio>
#include <string>

#include "handle.h"

namespace {

int failure(int status, const wchar_t* what, const wchar_t* path, DWORD error) {
  std::fwprintf(stderr, L"file_holder: cannot %ls %ls: error %lu\n", what, path, error);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring sharing = argv[2];
  DWORD share = 0;
  if (sharing == L"read") share = FILE_SHARE_READ;
  if (sharing == L"readwrite") share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (sharing == L"all") share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (share == 0 && sharing != L"none") return 2;

  const platform::UniqueFile held(CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held) {
    const DWORD error = GetLastError();
    return failure(3, L"open", argv[1], error);
  }
  {
    const platform::UniqueFile ready(CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!ready) {
      const DWORD error = GetLastError();
      return failure(4, L"create", argv[3], error);
    }
  }

  for (int waited = 0; waited < 1200; ++waited) {
    if (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(50);
  }
  return 5;
}
