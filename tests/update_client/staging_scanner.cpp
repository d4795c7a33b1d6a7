// Plays an antivirus scanner in an installation while the update client stages and commits an
// update there:
//
//   staging_scanner.exe FOLDER READY STOP
//
// It walks FOLDER over and over and opens every file that it has not seen before for reading,
// sharing read and write but not delete, as scanners do, and holds it for 100 ms: a rename or a
// deletion of that file meanwhile is refused. READY is made after the first walk; the scanner
// ends when STOP appears, or after two minutes. Exit status: 0 told to stop, 2 bad arguments,
// 3 never told; it prints how many files it held.
#include <cstdio>
#include <set>
#include <string>

#include "test_win32.h"

namespace {

constexpr DWORD kHoldMs = 100;
constexpr DWORD kLongestRunMs = 120'000;

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Holds each file below `folder` that is not in `seen` for a moment.
void walk(const std::wstring& folder, std::set<std::wstring>& seen, int& held) {
  WIN32_FIND_DATAW found{};
  const test_win32::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk(path, seen, held);
      continue;
    }
    if (!seen.insert(path).second) continue;
    const test_win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) continue;  // gone, or its writer still has it: seen again after it is renamed
    ++held;
    Sleep(kHoldMs);
  } while (FindNextFileW(find.get(), &found));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring folder = argv[1];
  std::set<std::wstring> seen;
  int held = 0;
  walk(folder, seen, held);
  {
    const test_win32::UniqueFile ready(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr,
                                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  const ULONGLONG start = GetTickCount64();
  while (!exists(argv[3])) {
    if (GetTickCount64() - start > kLongestRunMs) return 3;
    walk(folder, seen, held);
    Sleep(1);
  }
  std::printf("held %d files\n", held);
  return 0;
}
