// Holds a file open the way a running program does, until told to let go:
//   file_holder PATH SHARING READY
// SHARING is "none", "read", "readwrite" or "all" (read, write and delete). Once the file is open,
// READY is created; the holder lets go and exits when READY is deleted (or after a minute).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define UNICODE
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring sharing = argv[2];
  DWORD share = 0;
  if (sharing == L"read") share = FILE_SHARE_READ;
  if (sharing == L"readwrite") share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (sharing == L"all") share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  HANDLE held = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);

  for (int waited = 0; waited < 1200 && GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES;
       ++waited) {
    Sleep(50);
  }
  CloseHandle(held);
  return 0;
}
