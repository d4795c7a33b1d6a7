// The least a program can do to apply an update: the yardstick the launcher is measured against.
//
// Run in an installation folder, it does four things and nothing more:
//   1. reads the list files_to_update\files, streamed through one fixed buffer, never held whole;
//   2. moves each listed file from files_to_update over its place with MoveFileExW, creating the
//      missing folders only when a move fails for lack of one;
//   3. removes files_to_update and .need_reboot;
//   4. starts the manager's program (the build's UPDATER_MANAGER_PROGRAM, as the launcher does)
//   from
//      the installation folder, with no standard handles, without waiting for it.
// It keeps no log and checks nothing beforehand. Exit status 0 on success, 1 on the first failure
// (reported on standard error, so that the benchmark stops).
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

const std::wstring kSource = L"files_to_update";

[[noreturn]] void fail(const char* what, const wchar_t* path, DWORD code) {
  std::fprintf(stderr, "baseline: %s %ls: error %lu\n", what, path, code);
  std::exit(1);
}

// Owns a handle: `invalid` is what "no handle" looks like, `close` releases it.
class Owned {
 public:
  Owned(HANDLE handle, HANDLE invalid, BOOL(WINAPI* close)(HANDLE))
      : handle_(handle), invalid_(invalid), close_(close) {}
  ~Owned() {
    if (handle_ != invalid_) close_(handle_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != invalid_; }

 private:
  HANDLE handle_;
  HANDLE invalid_;
  BOOL(WINAPI* close_)(HANDLE);
};

// Creates `dir`, and its parents when the system says they are missing too.
void createFolders(const std::wstring& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return;
  const size_t up = dir.find_last_of(L"/\\");
  if (code == ERROR_PATH_NOT_FOUND && up != std::wstring::npos && up > 0) {
    createFolders(dir.substr(0, up));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return;
    code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return;
  }
  fail("mkdir", dir.c_str(), code);
}

// Moves one listed file. One buffer holds "files_to_update\<entry>"; the destination is its tail,
// so an entry is converted once and nothing is allocated once the buffer is large enough.
class Mover {
 public:
  Mover() : from_(kSource + L"\\"), prefix_(from_.size()) {}

  void move(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    from_.resize(prefix_ + line.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                           from_.data() + prefix_, static_cast<int>(line.size()));
    from_.resize(prefix_ + length);
    const wchar_t* to = from_.c_str() + prefix_;
    if (MoveFileExW(from_.c_str(), to, MOVEFILE_REPLACE_EXISTING)) return;
    DWORD code = GetLastError();
    const std::wstring_view dest(to, length);
    const size_t last = dest.find_last_of(L"/\\");
    if (code == ERROR_PATH_NOT_FOUND && last != std::wstring_view::npos) {
      createFolders(std::wstring(dest.substr(0, last)));
      if (MoveFileExW(from_.c_str(), to, MOVEFILE_REPLACE_EXISTING)) return;
      code = GetLastError();
    }
    fail("rename", from_.c_str(), code);
  }

 private:
  std::wstring from_;
  size_t prefix_;
};

void moveListed() {
  const std::wstring list_path = kSource + L"\\files";
  const Owned list(CreateFileW(list_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
                   INVALID_HANDLE_VALUE, CloseHandle);
  if (!list) {
    const DWORD code = GetLastError();
    fail("open", list_path.c_str(), code);
  }
  Mover mover;
  static char buffer[64 * 1024];
  size_t filled = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(list.get(), buffer + filled, static_cast<DWORD>(sizeof buffer - filled), &got,
                  nullptr)) {
      const DWORD code = GetLastError();
      fail("read", list_path.c_str(), code);
    }
    if (got == 0) break;
    filled += got;
    size_t start = 0;
    for (size_t i = filled - got; i < filled; ++i) {
      if (buffer[i] != '\n') continue;
      mover.move(std::string_view(buffer + start, i - start));
      start = i + 1;
    }
    if (start == 0 && filled == sizeof buffer) {
      fail("read", list_path.c_str(), ERROR_INSUFFICIENT_BUFFER);
    }
    std::memmove(buffer, buffer + start, filled - start);
    filled -= start;
  }
  mover.move(std::string_view(buffer, filled));
}

void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  {
    const Owned find(FindFirstFileW((dir + L"\\*").c_str(), &found), INVALID_HANDLE_VALUE,
                     FindClose);
    if (!find) {
      const DWORD code = GetLastError();
      fail("open", dir.c_str(), code);
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + found.cFileName;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else if (!DeleteFileW(path.c_str())) {
        const DWORD code = GetLastError();
        fail("remove", path.c_str(), code);
      }
    } while (FindNextFileW(find.get(), &found));
  }
  if (!RemoveDirectoryW(dir.c_str())) {
    const DWORD code = GetLastError();
    fail("remove", dir.c_str(), code);
  }
}

// The program that the build's launcher starts.
constexpr const wchar_t* kManagerProgram = L"" UPDATER_MANAGER_PROGRAM;

void startManager() {
  // No standard handles: the manager gets none of the baseline's.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION started{};
  // A relative application name is taken from the current folder, never searched for.
  if (!CreateProcessW(kManagerProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    const DWORD code = GetLastError();
    fail("fork/exec", kManagerProgram, code);
  }
  const Owned process(started.hProcess, nullptr, CloseHandle);
  const Owned thread(started.hThread, nullptr, CloseHandle);
}

}  // namespace

int main() {
  moveListed();
  removeTree(kSource);
  if (!DeleteFileW(L".need_reboot")) {
    const DWORD code = GetLastError();
    fail("remove", L".need_reboot", code);
  }
  startManager();
  return 0;
}
