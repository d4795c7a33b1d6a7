// A do-nothing program of the same build as the launcher, with two uses in the benchmark:
// - started plainly, it stands in for the manager's program: it leaves the file manager_ran in its
//   working folder, so that the benchmark knows the program under test started it, and exits;
// - started as `idle.exe wait FILE`, it sleeps for three seconds exactly as the launcher does
//   before it touches any file, and writes to FILE how long that sleep really took, in
//   microseconds, so that the benchmark subtracts the measured wait from the launcher's time.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define UNICODE
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "wait") == 0) {
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    Sleep(3000);  // the launcher's wait for the manager to exit
    QueryPerformanceCounter(&after);
    const long long micros = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%lld\n", micros);
    return std::fclose(out) == 0 ? 0 : 1;
  }
  HANDLE marker = CreateFileW(L"manager_ran", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(marker);
  return 0;
}
