// Starting the launcher so that it outlives the application that starts it.
#include "client_state.h"
#include "installation_files.h"
#include "launcher_image.h"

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

enum class Program { missing, whole, broken, unknown };

// What a file is as a program, from its headers and size; `unknown` when it cannot be read, which
// leaves the answer to the start itself.
Program programAt(const std::wstring& path) {
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Program::missing
                                                                        : Program::unknown;
  }
  LARGE_INTEGER size{};
  std::string head(kProgramHeadSize, '\0');
  DWORD read = 0;
  if (!GetFileSizeEx(file.get(), &size) ||
      !ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr)) {
    return Program::unknown;
  }
  head.resize(read);
  return isWholeProgram(head, static_cast<std::uint64_t>(size.QuadPart)) ? Program::whole
                                                                         : Program::broken;
}

bool mayRun(Program program) { return program == Program::whole || program == Program::unknown; }

// Starts `launcher` for `operation` in `folder`.
UcStarted startProgram(const std::wstring& folder, const std::wstring& launcher,
                       UcOperation operation) {
  UcStarted started;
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

struct Launchers {
  std::wstring launcher;  // the plain form: a process's program is named without the prefix
  std::wstring leftover;
  Program launcher_program = Program::missing;
  Program leftover_program = Program::missing;
};

Launchers launchersOf(const std::wstring& folder) {
  Launchers found;
  found.launcher = folder + L"\\launcher.exe";
  found.leftover = found.launcher + toWide(names::kLeftoverSuffix);
  found.launcher_program = programAt(found.launcher);
  found.leftover_program = programAt(found.leftover);
  return found;
}

UcError noLauncher(const std::wstring& folder, const Launchers& found) {
  UcError error;
  error.code = UcCode::launcher_missing;
  error.path = toUtf8(folder);
  if (found.launcher_program == Program::broken)
    error.found = "launcher.exe is not a whole program";
  return error;
}

}  // namespace

UcError findRunnableLauncher(const std::wstring& folder) {
  const Launchers found = launchersOf(folder);
  if (mayRun(found.launcher_program) || mayRun(found.leftover_program)) return {};
  return noLauncher(folder, found);
}

UcStarted startLauncher(const std::wstring& folder, UcOperation operation) {
  if (operation == UcOperation::downgrade || operation == UcOperation::rollback) {
    // A put-back whose release the library cannot note is not started: the release it undoes
    // would be offered again.
    if (UcError noted = noteRestoring(folder); !noted.ok()) {
      UcStarted refused;
      refused.error = noted;
      return refused;
    }
  }
  // An update that replaces the launcher renames it aside before it moves the new one in; ended
  // between the two, or cut short while it moved, only the old one can finish the update.
  const Launchers found = launchersOf(folder);
  if (!mayRun(found.launcher_program)) {
    if (!mayRun(found.leftover_program)) {
      UcStarted none;
      none.error = noLauncher(folder, found);
      return none;
    }
    return startProgram(folder, found.leftover, operation);
  }
  UcStarted started = startProgram(folder, found.launcher, operation);
  // Refused as no program of this system, where its headers looked whole: the old one is tried.
  if (!started.error.ok() && isNotAProgram(started.error.system_error) &&
      found.leftover_program == Program::whole) {
    return startProgram(folder, found.leftover, operation);
  }
  return started;
}

}  // namespace update_client
