// Stages an update through the library and ends itself with TerminateProcess at a chosen point,
// as a crash or a power cut would end an application:
//
//   staging_program.exe INSTALLATION SIGNALS POINT
//
// At every point it passes it writes SIGNALS\<point> holding its process id; at POINT it then
// waits to be ended. The points: "begun", "added_1", "added_3" (files added), the commit's steps
// ("list", "backup_written", "backup_aside", "backup", "blocking_files", "need_reboot",
// "commit_point", "earlier_backup_to_delete"), passed to the library as its commit-step hook, and
// "committed" (after the commit, before the launcher would be started). Exit status: 0 all done, 1
// a call failed.
#include <string>

#include "client_state.h"
#include "handle.h"
#include "update_client.h"

namespace {

std::wstring signals;
std::string stop_point;

void reached(std::string_view point) {
  const std::wstring signal = signals + L"\\" + std::wstring(point.begin(), point.end());
  const std::string pid = std::to_string(GetCurrentProcessId());
  // Written whole under another name, then renamed: the test that sees the signal reads it whole.
  const std::wstring written_signal = signal + L".part";
  {
    const platform::UniqueFile file(CreateFileW(written_signal.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  }
  MoveFileExW(written_signal.c_str(), signal.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (point == stop_point) Sleep(INFINITE);  // the test ends it here
}

int failed(const UcError& error) {
  const std::string line = "staging_program: " + ucErrorText(error) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  signals = argv[2];
  stop_point = update_client::toUtf8(argv[3]);
  update_client::setCommitStepHook(reached);
  UcInstallation* installation = ucOpen(update_client::toUtf8(argv[1]));

  UcStaging* staging = nullptr;
  if (UcError error = ucBegin(installation, &staging); !error.ok()) return failed(error);
  reached("begun");
  const char* entries[] = {"a.dll", "lib/b.dll", "lib/deep/c.txt", "new.txt"};
  int added = 0;
  for (const std::string entry : entries) {
    const std::string content = "new " + entry;
    if (UcError error = ucAddFile(staging, entry, content.data(), content.size(),
                                  ucSha256(content.data(), content.size()));
        !error.ok()) {
      return failed(error);
    }
    reached("added_" + std::to_string(++added));
  }
  if (UcError error = ucCommit(staging, {.blocking_files = {UPDATER_MANAGER_PROGRAM}});
      !error.ok()) {
    (void)ucAbandon(staging);
    return failed(error);
  }
  reached("committed");
  ucClose(installation);
  return 0;
}
