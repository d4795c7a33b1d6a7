// Starting the launcher so that it outlives the application that starts it.
#include "client_state.h"
#include "installation_files.h"

namespace update_client {
namespace {

namespace names = updater::installation_files;

static_assert(kJobBreakawayOk == JOB_OBJECT_LIMIT_BREAKAWAY_OK);
static_assert(kJobSilentBreakawayOk == JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);

// The breakaway that the application's job allows.
BreakawayChoice jobBreakaway() {
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) return chooseBreakaway(true, {});
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!in_job) return chooseBreakaway(false, {});
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                 nullptr)) {
    return chooseBreakaway(true, {});
  }
  return chooseBreakaway(true, limits.BasicLimitInformation.LimitFlags);
}

std::wstring_view switchOf(UcOperation operation) {
  // A rollback is the launcher's downgrade on an update's record marked failed.
  return operation == UcOperation::update ? L"-update" : L"-downgrade";
}

}  // namespace

UcStarted startLauncher(const std::wstring& folder, UcOperation operation) {
  UcStarted started;
  // An update that replaces the launcher renames it aside before moving the new one in; ended
  // between the two, only the old one is left to finish the update.
  // The plain form: a process's program and working folder are named without the extended prefix.
  std::wstring launcher = folder + L"\\launcher.exe";
  if (!pathExists(launcher)) {
    const std::wstring leftover = launcher + toWide(names::kLeftoverSuffix);
    if (!pathExists(leftover)) {
      started.error.code = UcCode::launcher_missing;
      started.error.path = toUtf8(folder);
      return started;
    }
    launcher = leftover;
  }
  started.launcher = toUtf8(launcher);

  std::wstring command_line = L"\"" + launcher + L"\" " + std::wstring(switchOf(operation));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  BreakawayChoice choice = jobBreakaway();
  // No inherited handles: one of the application's files held by the launcher would fail its own
  // blocking check.
  const auto start = [&] {
    const DWORD flags = CREATE_NO_WINDOW | (choice.ask_breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0);
    return CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                          nullptr, folder.c_str(), &startup, &process);
  };
  BOOL created = start();
  if (!created && choice.ask_breakaway && GetLastError() == ERROR_ACCESS_DENIED) {
    choice = breakawayRefused();
    created = start();
  }
  if (!created) {
    started.error = systemError("CreateProcess", launcher, GetLastError());
    return started;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  started.may_not_outlive = choice.may_not_outlive;
  return started;
}

}  // namespace update_client
