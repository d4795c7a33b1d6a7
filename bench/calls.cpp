// The launcher's own calls for each listed file, one kind at a time, so that the benchmark can
// price each of them under the same Wine as the runs it measures.
//
//   bench_calls walk    reads the list files_to_update\files as the launcher does and forms each
//                       source path; the yardstick the other two are measured against
//   bench_calls check   the same, and the launcher's check before the first move: each entry read
//                       as Windows writes it, the clashes of the whole list's destinations, and
//                       what stands in the source folder and each folder in it and on the
//                       destination side
//   bench_calls log     the same, and for each entry the line "Moved: " with the entry, written to
//                       launcher.log as the launcher writes it
//   bench_calls rules [ROUNDS]
//                       the entry rules alone (findUnsafeEntry, which makes no system call for an
//                       entry without a "~") over the whole list ROUNDS times (default 100); prints
//                       the process's CPU time and the wall time per entry, in nanoseconds
//
// Nothing is moved, so the staged update serves every run. Exit status 0, or 1 with a message on
// standard error when the list cannot be read or a source is missing or a folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "entry_check.h"
#include "file_system.h"
#include "own_file.h"
#include "path_list.h"
#include "paths.h"
#include "run_log.h"

namespace {

using namespace updater;

constexpr std::string_view kSourcePrefix = "files_to_update\\";

int fail(std::string_view what) {
  std::fprintf(stderr, "bench_calls: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

// The process's CPU time so far, user and kernel, in nanoseconds.
double processCpuNs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ns = [](const FILETIME& t) {
    return static_cast<double>(ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart) * 100;
  };
  return ns(kernel) + ns(user);
}

double wallNs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

int priceRules(const EntryList& entries, int rounds) {
  if (rounds <= 0 || entries.size() == 0) return fail("no rounds or no entries");
  OwnFile own = findOwnFile();
  const double cpu_start = processCpuNs();
  const double wall_start = wallNs();
  for (int round = 0; round < rounds; ++round) {
    if (!findUnsafeEntry(entries, {"files_to_update", own.name}, own)) return fail("refused");
  }
  const double checked = static_cast<double>(entries.size()) * rounds;
  std::printf("rules %zu entries x %d: %.1f ns CPU, %.1f ns wall per entry\n", entries.size(),
              rounds, (processCpuNs() - cpu_start) / checked, (wallNs() - wall_start) / checked);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  if (mode != "walk" && mode != "check" && mode != "log" && mode != "rules") {
    return fail("usage: bench_calls walk|check|log|rules [ROUNDS]");
  }
  const PathList list = parseFile(std::string(kSourcePrefix) + "files");
  if (list.error) return fail(win32::text(*list.error));
  if (mode == "rules") return priceRules(list.entries, argc > 2 ? std::atoi(argv[2]) : 100);
  if (mode == "log") {
    if (const std::optional<Error> error = run_log::open()) return fail(win32::text(*error));
  }

  if (mode == "check") {
    // The launcher's whole check before the first move; it ends the process with status 1 and a
    // line in launcher.log when an entry fails it.
    if (const win32::Status own_folder = checkSourceFolder("files_to_update", "files");
        !own_folder) {
      return fail(win32::text(own_folder.error()));
    }
    OwnFile own = findOwnFile();
    const win32::Result<WrittenDestinations> written =
        findUnsafeEntry(list.entries, {"files_to_update", own.name}, own);
    if (!written) return fail(win32::text(written.error()));
    (void)checkUpdateFiles(list.entries, *written, std::string(kSourcePrefix), false);
  }
  std::string src_file_path;
  size_t formed = 0;
  for (const std::string_view moved_file : list.entries) {
    src_file_path.assign(kSourcePrefix).append(moved_file);
    formed += src_file_path.size();
    if (mode == "log") {
      run_log::logLine("Moved: ", moved_file);
    }
  }
  // Keeps the walk from being optimised away.
  return formed == 0 && !list.entries.empty() ? 1 : 0;
}
