// A sample Brox Manager: the manager's side of the hand-over to launcher.exe, through the update
// client library (update_client/update_client.h), kept short as a template for the real manager.
// Installed as brox_manager.exe beside launcher.exe and plugins/sample_plugin.dll; its version is
// compiled in (SAMPLE_VERSION).
//
//   brox_manager.exe                     a normal start: logs its version to manager.log, exits
//   brox_manager.exe -stage-update DIR   stages the files below DIR (a downloaded update) and
//                                        hands over to "launcher.exe -update"
//   brox_manager.exe -update-from STORE  checks the release store in the folder or at the
//                                        http:// or https:// URL STORE (README, "The release
//                                        store"), downloads, verifies and stages its channel's new
//                                        release and hands over to "launcher.exe -update"
//   brox_manager.exe -stage-downgrade    hands over to "launcher.exe -downgrade", which puts back
//                                        the files kept in backup by the last update
//   brox_manager.exe -retry              after a failed run, starts the launcher once more
//   brox_manager.exe -rollback           after a failed update, hands over to the launcher's
//                                        rollback, which gives back the version before it
//
// Every start first asks the library what the launcher left (ucAtStart). While a launcher runs,
// or when an update was cut short and the library has started the launcher to finish it, the
// manager exits at once. Otherwise it logs the last run's outcome once, at the first start after
// it, and goes on.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define UNICODE
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update_client.h"

#ifndef SAMPLE_VERSION
#error "build with -DSAMPLE_VERSION=N"
#endif

namespace fs = std::filesystem;

namespace {

const std::string kVersion = std::to_string(SAMPLE_VERSION);
const std::string kManagerExe = "brox_manager.exe";
const std::string kPluginDll = "plugins/sample_plugin.dll";

std::string utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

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
void logLine(const fs::path& folder, const std::string& text, const char* separator = ": ") {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  std::ofstream(folder / "manager.log", std::ios::app | std::ios::binary)
      << stamp << "Brox Manager version " << kVersion << separator << text << '\n';
}

// A failure is logged, and shown on standard error when whoever started us gave one. Nothing is
// handed over after a failure: the launcher is started only once everything is in place.
int fail(const fs::path& folder, const std::string& what) {
  logLine(folder, what);
  const std::string line = "brox_manager: " + what + "\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return 1;
}

// After the launcher has been started: exit at once, within three seconds, so that the launcher
// finds this exe and its plugin closed.
int handedOver(const fs::path& folder, const UcStarted& started, const std::string& what) {
  if (!started.error.ok()) return fail(folder, ucErrorText(started.error));
  logLine(folder, what + (started.may_not_outlive ? " (it may end with this process's job)" : ""));
  return 0;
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

// What the library tells the application at its start, in the manager's log. True: exit now.
bool mustExit(const fs::path& folder, UcInstallation* installation) {
  const UcAtStart start = ucAtStart(installation);
  // The launcher could not finish an update (launcher_cannot_run), seems stuck, or the library
  // could not read the installation: the manager runs, and says so.
  if (!start.error.ok()) {
    logLine(folder,
            "update check: " + ucErrorText(start.error) +
                (start.retry_possible != UcOperation::none ? " (-retry to try again)" : ""));
  }
  if (start.launcher_running) logLine(folder, "launcher.exe is running, exiting");
  if (start.started != UcOperation::none) {
    logLine(folder, "an interrupted run is being finished by launcher.exe, exiting");
  }
  if (start.must_exit) return true;
  const UcLastRun& run = start.last_run;
  if (run.first_report && run.kind == UcRunKind::finished) {
    logLine(folder, "launcher.exe finished its run at " + run.time);
  } else if (run.first_report && run.kind == UcRunKind::failed) {
    logLine(folder,
            "launcher.exe failed: " + run.line +
                (start.retry_possible != UcOperation::none ? " (-retry to try again)" : "") +
                (start.rollback_possible ? " (-rollback to go back)" : ""));
  } else if (run.first_report && run.kind == UcRunKind::interrupted) {
    logLine(folder, "launcher.exe was interrupted after: " + run.line);
  }
  return false;
}

// Stages every file of a downloaded update and hands over to "launcher.exe -update". A real
// manager takes each file's size and SHA-256 from the update's signed manifest; the sample, which
// has none, takes them from the download itself.
int stageUpdate(const fs::path& folder, UcInstallation* installation, const fs::path& download) {
  UcStaging* staging = nullptr;
  if (UcError error = ucBegin(installation, &staging); !error.ok()) {
    return fail(folder, ucErrorText(error));
  }
  const std::vector<fs::path> files = filesBelow(download);
  for (const fs::path& file : files) {
    std::string sha256;
    UcError error = ucSha256OfFile(utf8(download / file), &sha256);
    if (error.ok()) {
      error = ucAddFileFrom(staging, utf8(file), utf8(download / file),
                            fs::file_size(download / file), sha256);
    }
    if (!error.ok()) {
      (void)ucAbandon(staging);
      return fail(folder, ucErrorText(error));
    }
  }
  // The files that must be closed before anything moves: this exe and the plugin it loads.
  if (UcError error = ucCommit(staging, {.blocking_files = {kManagerExe, kPluginDll}});
      !error.ok()) {
    (void)ucAbandon(staging);  // a failed commit leaves the staging to abandon
    return fail(folder, ucErrorText(error));
  }
  return handedOver(folder, ucStartLauncher(installation, UcOperation::update),
                    "staged " + std::to_string(files.size()) +
                        " files for the update, starting launcher.exe -update");
}

// The root keys that the manager trusts, one a line (each a publisher's FILE.pub). A real manager
// compiles its root keys in; the sample reads them from root_keys.txt beside it, so that its cases
// can make their keys at run time.
std::vector<std::string> rootKeys(const fs::path& folder) {
  std::vector<std::string> keys;
  std::ifstream file(folder / "root_keys.txt");
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) keys.push_back(line);
  }
  return keys;
}

// The whole update from the release store at `store`, a folder or an http:// or https:// URL, in
// the library's one call: check, download what changed, verify, stage, commit and start
// "launcher.exe -update". The download's progress is logged at each quarter.
int updateFrom(const fs::path& folder, UcInstallation* installation, const std::string& store) {
  UcStoreOptions options;
  options.root_keys = rootKeys(folder);
  options.product = "BroxManager";
  options.channel = "stable";
  options.own_release = SAMPLE_VERSION;  // the sample's release number is its version
  options.fetch.progress = [&folder, logged = 0](std::uint64_t done, std::uint64_t total) mutable {
    const int quarters = total == 0 ? 4 : static_cast<int>(done * 4 / total);
    if (quarters > logged) {
      logged = quarters;
      logLine(folder, "downloaded " + std::to_string(quarters * 25) + "% of " +
                          std::to_string(total) + " bytes");
    }
    return false;  // true would cancel, keeping what came for the next call
  };
  const UcUpdated updated = ucUpdateFromStore(installation, store, options);
  if (!updated.error.ok()) return fail(folder, ucErrorText(updated.error));
  if (!updated.must_exit) {
    logLine(folder, "no new release in " + store);
    return 0;
  }
  // Exit at once: the launcher waits for this exe and its plugin to be closed.
  logLine(folder,
          "new release from " + store + " verified and staged, launcher.exe -update started");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const fs::path folder = installationFolder();
  UcInstallation* installation = ucOpen(utf8(folder));
  // First thing, before the plugin is loaded: a launcher may be at work in this folder.
  if (mustExit(folder, installation)) return 0;

  // Loaded for the whole run, as a real application holds its DLLs: the file stays in use until
  // the process ends.
  const HMODULE plugin = LoadLibraryW((folder / fs::path(kPluginDll)).c_str());
  if (plugin == nullptr) return fail(folder, "cannot load " + kPluginDll);
  const auto plugin_version = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(plugin, "sample_plugin_version")));
  if (plugin_version == nullptr) return fail(folder, "sample_plugin.dll has no version");

  const std::wstring mode = argc > 1 ? argv[1] : L"";
  try {
    if (argc == 1) {
      // Also how the launcher starts us after a good run: no arguments, installation folder.
      logLine(folder,
              "started (sample_plugin.dll version " + std::to_string(plugin_version()) + ")", " ");
      return 0;
    }
    if (mode == L"-stage-update" && argc == 3) {
      return stageUpdate(folder, installation, fs::absolute(argv[2]));
    }
    if (mode == L"-update-from" && argc == 3) {
      // A store at a URL as it is given, one in a folder from the current folder.
      const std::wstring store = argv[2];
      const fs::path given =
          store.find(L"://") != std::wstring::npos ? fs::path(store) : fs::absolute(store);
      const std::u8string text = given.u8string();
      return updateFrom(folder, installation, std::string(text.begin(), text.end()));
    }
    if (mode == L"-stage-downgrade" && argc == 2) {
      return handedOver(folder, ucDowngrade(installation, {kManagerExe, kPluginDll}),
                        "restoring the files kept in backup, starting launcher.exe -downgrade");
    }
    if (mode == L"-retry" && argc == 2) {
      return handedOver(folder, ucRetry(installation), "starting launcher.exe once more");
    }
    if (mode == L"-rollback" && argc == 2) {
      return handedOver(folder, ucRollback(installation, {kManagerExe, kPluginDll}),
                        "rolling the failed update back, starting launcher.exe -downgrade");
    }
  } catch (const std::exception& error) {
    return fail(folder, error.what());
  }
  return fail(
      folder,
      "usage: brox_manager.exe [-stage-update FOLDER | -update-from STORE | -stage-downgrade | "
      "-retry | -rollback]");
}
