// The price of the C interface on staging: stages FILES small files from memory through the C++
// interface and through the C interface, in alternate rounds, and prints each round's CPU time
// (this process's, user and kernel) and wall time:
//
//   bench_staging.exe INSTALLATION FILES ROUNDS
//
// Each round: begin, FILES adds (with their SHA-256 computed beforehand), commit without a backup;
// then, outside the measure, the committed files are removed. Output: one line a round,
// "api files cpu_seconds wall_seconds". Exit status: 0 done, 1 a call failed.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "update_client.h"
#include "update_client_c.h"

namespace {

struct File {
  std::string entry;
  std::string content;
  std::string sha256;
};

// The files of an update: 50 to a folder, as bench/stage.py lays them out.
std::vector<File> updateFiles(int count) {
  std::vector<File> files;
  for (int i = 0; i < count; ++i) {
    File file;
    file.entry = "app/g" + std::to_string(i / 1000) + "/l" + std::to_string(i / 50 % 20) + "/file" +
                 std::to_string(i) + ".dat";
    file.content = "content of file " + std::to_string(i);
    file.sha256 = ucSha256(file.content.data(), file.content.size());
    files.push_back(std::move(file));
  }
  return files;
}

double cpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto seconds = [](const FILETIME& time) {
    return ((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

double wallSeconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool stageCxx(const std::string& folder, const std::vector<File>& files) {
  UcInstallation* installation = ucOpen(folder);
  UcStaging* staging = nullptr;
  UcError error = ucBegin(installation, &staging);
  for (const File& file : files) {
    if (!error.ok()) break;
    error = ucAddFile(staging, file.entry, file.content.data(), file.content.size(), file.sha256);
  }
  if (error.ok()) {
    error = ucCommit(staging, {.blocking_files = {UPDATER_MANAGER_PROGRAM}, .keep_backup = false});
  } else if (staging != nullptr) {
    (void)ucAbandon(staging);
  }
  ucClose(installation);
  if (!error.ok()) std::fprintf(stderr, "%s\n", ucErrorText(error).c_str());
  return error.ok();
}

bool stageC(const std::string& folder, const std::vector<File>& files) {
  static const char* const blocking_files[] = {UPDATER_MANAGER_PROGRAM};
  uc_installation* installation = nullptr;
  uc_staging* staging = nullptr;
  uc_error* error = uc_open(folder.c_str(), &installation);
  if (error == nullptr) error = uc_begin(installation, &staging);
  for (const File& file : files) {
    if (error != nullptr) break;
    error = uc_add_file(staging, file.entry.c_str(), file.content.data(), file.content.size(),
                        file.sha256.c_str());
  }
  if (error == nullptr) {
    const uc_commit_options options{sizeof(uc_commit_options), blocking_files, 1, 0};
    error = uc_commit(staging, &options);
  } else if (staging != nullptr) {
    uc_error_free(uc_abandon(staging));
  }
  uc_close(installation);
  if (error != nullptr) std::fprintf(stderr, "%s\n", uc_error_text(error));
  const bool staged = error == nullptr;
  uc_error_free(error);
  return staged;
}

// What a commit left, so that the next round begins in the same state.
void removeCommitted(const std::filesystem::path& folder) {
  for (const char* name : {"files_to_update", ".blocking_files", ".need_reboot"}) {
    std::filesystem::remove_all(folder / name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string folder = argv[1];
  const int count = std::stoi(argv[2]);
  const int rounds = std::stoi(argv[3]);
  const std::vector<File> files = updateFiles(count);
  for (int round = 0; round < rounds; ++round) {
    for (const bool c : {false, true}) {
      const double cpu = cpuSeconds();
      const double wall = wallSeconds();
      if (!(c ? stageC(folder, files) : stageCxx(folder, files))) return 1;
      std::printf("%s %d %.3f %.3f\n", c ? "c" : "cxx", count, cpuSeconds() - cpu,
                  wallSeconds() - wall);
      std::fflush(stdout);
      removeCommitted(folder);
    }
  }
  return 0;
}
