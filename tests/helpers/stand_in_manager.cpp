// Stands in for the manager's program (the build's UPDATER_MANAGER_PROGRAM, brox_manager.exe by
// default; the tests install it under that name): records what the launcher started it with in
// manager_started.txt beside itself, with the number of its starts there so far, then exits. While
// .keep_manager_running exists beside it, it keeps running (30 seconds at most), so that a test can
// look at it while it runs. Exit status: 0 recorded, 1 the record cannot be written, 2 it cannot be
// put in place.
#include <cstdlib>
#include <string>

#include "handle.h"
#include "text.h"

namespace {

std::wstring ownFolder() {
  wchar_t module[MAX_PATH];
  std::wstring path(module, GetModuleFileNameW(nullptr, module, MAX_PATH));
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::string handleKind(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_DISK:
      return "disk";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

std::string variable(const wchar_t* name) {
  std::wstring value(4096, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), 4096);
  const DWORD error = GetLastError();
  if (length == 0 && error == ERROR_ENVVAR_NOT_FOUND) return "(unset)";
  if (length >= value.size()) return "(longer than 4095 characters)";
  value.resize(length);
  return platform::toUtf8(value);
}

// The starts that an earlier record counted; 0 without one.
int earlierStarts(const std::wstring& record_path) {
  const platform::UniqueFile file(CreateFileW(
      record_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  char content[8192];
  DWORD got = 0;
  if (!ReadFile(file.get(), content, sizeof content, &got, nullptr)) return 0;
  const std::string record(content, got);
  const size_t starts = record.find("\nstarts=");
  return starts == std::string::npos ? 0 : std::atoi(record.c_str() + starts + 8);
}

}  // namespace

int wmain() {
  wchar_t current[MAX_PATH];
  const DWORD current_length = GetCurrentDirectoryW(MAX_PATH, current);
  const HANDLE handles[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                            GetStdHandle(STD_ERROR_HANDLE)};
  const bool separate =
      handles[0] != handles[1] && handles[1] != handles[2] && handles[0] != handles[2];

  std::string record;
  record += "command_line=" + platform::toUtf8(GetCommandLineW()) + "\n";
  record += "current_folder=" + platform::toUtf8(std::wstring(current, current_length)) + "\n";
  record += "SYSTEMROOT=" + variable(L"SYSTEMROOT") + "\n";
  record += "MIXED_case_name=" + variable(L"MIXED_CASE_NAME") + "\n";
  record += "stdin=" + handleKind(STD_INPUT_HANDLE) + "\n";
  record += "stdout=" + handleKind(STD_OUTPUT_HANDLE) + "\n";
  record += "stderr=" + handleKind(STD_ERROR_HANDLE) + "\n";
  record += std::string("separate_handles=") + (separate ? "yes" : "no") + "\n";
  record += "process_id=" + std::to_string(GetCurrentProcessId()) + "\n";
  record += "error_mode=" + std::to_string(GetErrorMode()) + "\n";

  const std::wstring folder = ownFolder();
  const std::wstring record_path = folder + L"\\manager_started.txt";
  record += "starts=" + std::to_string(earlierStarts(record_path) + 1) + "\n";
  // Written under a temporary name and renamed, so a test never reads half a record.
  const std::wstring partial = folder + L"\\manager_started.tmp";
  {
    const platform::UniqueFile file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written,
                   nullptr) ||
        written != record.size()) {
      return 1;
    }
  }
  if (!MoveFileExW(partial.c_str(), record_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 2;
  }

  const std::wstring keep = folder + L"\\.keep_manager_running";
  for (int waited = 0; waited < 600 && GetFileAttributesW(keep.c_str()) != INVALID_FILE_ATTRIBUTES;
       ++waited) {
    Sleep(50);
  }
  return 0;
}
