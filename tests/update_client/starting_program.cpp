// Starts the installation's launcher through the library, as an application does, and exits:
//
//   starting_program.exe INSTALLATION
//
// Exit status: 0 started, to outlive this process's job; 3 started inside a job that refused the
// breakaway (may_not_outlive); 1 not started, the reason on standard error.
#include <string>

#include "client_files.h"
#include "update_client.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  UcInstallation* installation = ucOpen(update_client::toUtf8(argv[1]));
  const UcStarted started = ucStartLauncher(installation, UcOperation::update);
  ucClose(installation);
  if (!started.error.ok()) {
    const std::string line = "starting_program: " + ucErrorText(started.error) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    return 1;
  }
  return started.may_not_outlive ? 3 : 0;
}
