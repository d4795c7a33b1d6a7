// The least a program can do to apply an update: the yardstick the launcher is measured against.
//
// Run in an installation folder, it reads the list `files` of the staged folder (files_to_update,
// or the folder named by the first argument), makes sure the folder of each entry exists, moves
// each staged file over its destination with MoveFileExW, and removes the staged folder. It keeps
// no log, checks nothing beforehand, waits for nothing and starts nothing. The list is streamed
// through one fixed buffer and never held whole. Exit status 0 on success, 1 on the first failure
// (reported on standard error).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define UNICODE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, const std::wstring& path, DWORD code) {
  std::fprintf(stderr, "baseline: %s %ls: error %lu\n", what, path.c_str(), code);
  std::exit(1);
}

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// Creates `dir`, and its parents when the system says they are missing too.
void ensureFolder(const std::wstring& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return;
  const size_t up = dir.find_last_of(L"/\\");
  if (code == ERROR_PATH_NOT_FOUND && up != std::wstring::npos && up > 0) {
    ensureFolder(dir.substr(0, up));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return;
    code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return;
  }
  fail("mkdir", dir, code);
}

class Mover {
 public:
  explicit Mover(const std::wstring& source) : source_prefix_(source + L"\\") {}

  void entry(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::wstring to = wide(line);
    // The folder is made sure of once for each run of entries that share it.
    const size_t last = to.find_last_of(L"/\\");
    if (last != std::wstring::npos) {
      const std::wstring_view dir(to.data(), last);
      if (dir != last_dir_) {
        ensureFolder(std::wstring(dir));
        last_dir_.assign(dir);
      }
    }
    const std::wstring from = source_prefix_ + to;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      fail("rename", from, GetLastError());
    }
  }

 private:
  std::wstring source_prefix_;
  std::wstring last_dir_;
};

void moveListed(const std::wstring& source) {
  const std::wstring list_path = source + L"\\files";
  HANDLE list = CreateFileW(list_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (list == INVALID_HANDLE_VALUE) fail("open", list_path, GetLastError());

  Mover mover(source);
  static char buffer[64 * 1024];
  size_t filled = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(list, buffer + filled, static_cast<DWORD>(sizeof buffer - filled), &got,
                  nullptr)) {
      fail("read", list_path, GetLastError());
    }
    if (got == 0) break;
    filled += got;
    size_t start = 0;
    for (size_t i = filled - got; i < filled; ++i) {
      if (buffer[i] != '\n') continue;
      mover.entry(std::string_view(buffer + start, i - start));
      start = i + 1;
    }
    if (start == 0 && filled == sizeof buffer) fail("read", list_path, ERROR_INSUFFICIENT_BUFFER);
    std::memmove(buffer, buffer + start, filled - start);
    filled -= start;
  }
  if (filled > 0) mover.entry(std::string_view(buffer, filled));
  CloseHandle(list);
}

void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) fail("open", dir, GetLastError());
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = dir + L"\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      removeTree(path);
    } else if (!DeleteFileW(path.c_str())) {
      fail("remove", path, GetLastError());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  if (!RemoveDirectoryW(dir.c_str())) fail("remove", dir, GetLastError());
}

}  // namespace

int main(int argc, char** argv) {
  const std::wstring source = argc > 1 ? wide(argv[1]) : L"files_to_update";
  moveListed(source);
  removeTree(source);
  return 0;
}
