// A sample Brox Manager: the manager's side of the hand-over to launcher.exe, kept short as a
// template for the real manager. Installed as brox_manager.exe beside launcher.exe and
// plugins/sample_plugin.dll; its version is compiled in (SAMPLE_VERSION).
//
//   brox_manager.exe                     a normal start: logs its version to manager.log, exits
//   brox_manager.exe -stage-update DIR   stages the files below DIR (a downloaded update) and
//                                        hands over to "launcher.exe -update"
//   brox_manager.exe -stage-downgrade    hands over to "launcher.exe -downgrade", which puts back
//                                        the files kept in backup by the last update
//
// What the launcher finds in the installation folder, which is its working directory:
//   files_to_update/    the new files at their relative paths, listed in files_to_update/files
//   backup/             the files they replace, listed in backup/files (the downgrade's source)
//   .blocking_files     files that must be free before anything moves: this exe and its plugin
//   .need_reboot        a marker that the launcher deletes at the end of a good run
// The manager then exits within three seconds. The launcher moves the files into place, deletes
// the source folder and the marker, and starts brox_manager.exe again with no arguments. Its
// record of the run is launcher.log; a file that is still busy, or a missing list, ends the run
// without a restart.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define UNICODE
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef SAMPLE_VERSION
#error "build with -DSAMPLE_VERSION=N"
#endif

namespace fs = std::filesystem;

namespace {

const std::string kVersion = std::to_string(SAMPLE_VERSION);
const fs::path kManagerExe = "brox_manager.exe";
const fs::path kPluginDll = fs::path("plugins") / "sample_plugin.dll";

// The installation folder is the one that holds this executable, wherever it was started from.
fs::path installationFolder() {
  std::wstring module(MAX_PATH, L'\0');
  DWORD length;
  while ((length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()))) ==
         module.size()) {
    module.resize(module.size() * 2);
  }
  module.resize(length);
  return fs::path(module).parent_path();
}

// Appends one dated line to manager.log. The file is closed again at once: nothing of ours may
// still be open when the launcher starts its work.
void logLine(const fs::path& folder, const std::string& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  std::ofstream(folder / "manager.log", std::ios::app | std::ios::binary) << stamp << text << '\n';
}

// A failure is logged, and shown on standard error when whoever started us gave one. Nothing is
// handed over after a failure: the launcher is started only once everything is in place.
int fail(const fs::path& folder, const std::string& what) {
  logLine(folder, "Brox Manager version " + kVersion + ": " + what);
  const std::string line = "brox_manager: " + what + "\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return 1;
}

// The files below `root`, as paths relative to it, in a stable order.
std::vector<fs::path> filesBelow(const fs::path& root) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root));
  }
  std::sort(files.begin(), files.end());
  return files;
}

void copyInto(const fs::path& from_root, const fs::path& to_root, const fs::path& file) {
  fs::create_directories((to_root / file).parent_path());
  fs::copy_file(from_root / file, to_root / file, fs::copy_options::overwrite_existing);
}

// A path list as the launcher reads it: one UTF-8 path per line, relative to the installation
// folder, with '/' between folders (the launcher finds the folders to create at the slashes).
void writeList(const fs::path& list_path, const std::vector<fs::path>& entries) {
  std::ofstream list(list_path, std::ios::binary | std::ios::trunc);
  for (const fs::path& entry : entries) {
    const std::u8string text = entry.generic_u8string();
    list << std::string(text.begin(), text.end()) << '\n';
  }
  list.close();
  if (!list) {
    throw fs::filesystem_error("cannot write", list_path,
                               std::make_error_code(std::errc::io_error));
  }
}

// Starts launcher.exe in the installation folder, its working directory, and does not wait.
// bInheritHandles is FALSE: an inherited handle to one of our files would keep that file busy
// after we exit, and the launcher's check of .blocking_files would then fail.
DWORD startLauncher(const fs::path& folder, const std::wstring& operation_switch) {
  const fs::path launcher = folder / "launcher.exe";
  std::wstring command_line = L"\"" + launcher.wstring() + L"\" " + operation_switch;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    return GetLastError();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

// The hand-over itself, once the source folder and its list are ready: the two files the launcher
// checks, then the launcher, then an immediate exit.
int handOver(const fs::path& folder, const std::wstring& operation_switch,
             const std::string& what) {
  // Busy while we run; the launcher waits three seconds, then needs them free.
  writeList(folder / ".blocking_files", {kManagerExe, kPluginDll});
  // Deleted by the launcher at the end of a good run. A real manager that still finds it at its
  // next start knows that the run failed, and launcher.log tells why.
  std::ofstream(folder / ".need_reboot").close();

  logLine(folder, "Brox Manager version " + kVersion + ": " + what);
  if (const DWORD error = startLauncher(folder, operation_switch); error != 0) {
    return fail(folder, "cannot start launcher.exe (Windows error " + std::to_string(error) + ")");
  }
  return 0;  // at once: the plugin and this exe are released when the process ends
}

int stageUpdate(const fs::path& folder, const fs::path& download) {
  const fs::path staged = folder / "files_to_update";
  const fs::path backup = folder / "backup";
  // Leftovers of an earlier staging that was never run are replaced, not mixed in.
  fs::remove_all(staged);
  fs::remove_all(backup);

  // The new files at the relative paths they will have in the installation, with their list.
  // launcher.exe cannot replace itself while it runs, so an update never carries it.
  const std::vector<fs::path> update_files = filesBelow(download);
  for (const fs::path& file : update_files) copyInto(download, staged, file);
  writeList(staged / "files", update_files);

  // The installed files that the update replaces, kept with their own list for a downgrade. Files
  // new in the update have no earlier copy, so a downgrade leaves them in place.
  std::vector<fs::path> kept_files;
  for (const fs::path& file : update_files) {
    if (!fs::exists(folder / file)) continue;
    copyInto(folder, backup, file);
    kept_files.push_back(file);
  }
  fs::create_directories(backup);
  writeList(backup / "files", kept_files);

  return handOver(folder, L"-update",
                  "staged " + std::to_string(update_files.size()) + " files for the update (" +
                      std::to_string(kept_files.size()) +
                      " kept in backup), starting launcher.exe -update");
}

int stageDowngrade(const fs::path& folder) {
  // The backup and its list were written by the last update's staging; the launcher moves them
  // back as they are.
  if (!fs::exists(folder / "backup" / "files")) return fail(folder, "no backup to go back to");
  return handOver(folder, L"-downgrade",
                  "restoring the files kept in backup, starting launcher.exe -downgrade");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const fs::path folder = installationFolder();

  // Loaded for the whole run, as a real application holds its DLLs: the file stays in use until
  // the process ends.
  const HMODULE plugin = LoadLibraryW((folder / kPluginDll).c_str());
  if (plugin == nullptr) return fail(folder, "cannot load " + kPluginDll.generic_string());
  const auto plugin_version = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(plugin, "sample_plugin_version")));
  if (plugin_version == nullptr) return fail(folder, "sample_plugin.dll has no version");

  const std::wstring mode = argc > 1 ? argv[1] : L"";
  try {
    if (argc == 1) {
      // Also how the launcher starts us after a good run: no arguments, installation folder.
      logLine(folder, "Brox Manager version " + kVersion + " started (sample_plugin.dll version " +
                          std::to_string(plugin_version()) + ")");
      return 0;
    }
    if (mode == L"-stage-update" && argc == 3) return stageUpdate(folder, fs::absolute(argv[2]));
    if (mode == L"-stage-downgrade" && argc == 2) return stageDowngrade(folder);
  } catch (const std::exception& error) {
    return fail(folder, error.what());
  }
  return fail(folder, "usage: brox_manager.exe [-stage-update FOLDER | -stage-downgrade]");
}
