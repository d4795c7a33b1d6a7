#include "manager_start.h"

#include <memory>
#include <vector>

#include "command_line.h"
#include "manager_environment.h"
#include "system_errors.h"

namespace updater {
namespace {

// The manager gets the system's default error mode, not the launcher's, which hides every dialog.
constexpr DWORD kManagerCreationFlags =
    CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_DEFAULT_ERROR_MODE;

std::u16string toU16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }
std::wstring toW(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::u16string> currentEnvironment() {
  std::vector<std::u16string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.push_back(toU16(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::u16string windowsFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return u"C:\\Windows";
  return toU16(std::wstring_view(folder, length));
}

win32::Result<platform::UniqueFile> openNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  platform::UniqueFile device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
  if (!device) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("open", "NUL", code));
  }
  return device;
}

}  // namespace

// Owns an initialised attribute list that names the only handles the child may inherit.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritedHandleList() {
    if (initialised_) DeleteProcThreadAttributeList(list());
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;

  // Returns the error number of the failing call, 0 on success.
  DWORD initialise() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return GetLastError();
    initialised_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return GetLastError();
    }
    return 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  bool initialised_ = false;
};

#ifndef UPDATER_MANAGER_PROGRAM
#error "UPDATER_MANAGER_PROGRAM: the build names the manager's program (updater_launcher_starts)"
#endif
// L"./" makes the build's UTF-8 name a wide literal.
std::string managerPath() {
  return platform::toUtf8(platform::fullPathName(L"./" UPDATER_MANAGER_PROGRAM));
}

ManagerStart::ManagerStart() = default;
ManagerStart::~ManagerStart() = default;

win32::Status prepareManagerStart(const std::string& fullManagerPath, ManagerStart& start) {
  if (fullManagerPath.empty()) {
    return std::unexpected(Error{"exec", std::nullopt, std::nullopt, std::nullopt, "no command"});
  }
  start.path = fullManagerPath;
  const auto missing = [&] {
    return std::unexpected(
        fixedError("exec:", quoteForMessage(fullManagerPath), "file does not exist"));
  };
  std::optional<std::wstring> application = platform::systemPath(fullManagerPath);
  if (!application) return missing();
  // CreateProcessW takes a program's path as it stands up to MAX_PATH, where Wine refuses the
  // extended form: only a longer path goes in extended form.
  if (std::wstring plain = platform::toWide(fullManagerPath); plain.size() < MAX_PATH) {
    application = std::move(plain);
  }
  // Only a file the system does not find is missing; a folder in its place is left for the start
  // to refuse with the system's own reason.
  if (GetFileAttributesW(application->c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (system_errors::managerFileMissing(code)) return missing();
    return std::unexpected(systemError("fork/exec", fullManagerPath, code));
  }
  start.application = *application;

  win32::Result<platform::UniqueFile> input = openNullDevice(GENERIC_READ);
  if (!input) return std::unexpected(input.error());
  start.input = std::move(*input);
  win32::Result<platform::UniqueFile> output = openNullDevice(GENERIC_WRITE);
  if (!output) return std::unexpected(output.error());
  start.output = std::move(*output);
  win32::Result<platform::UniqueFile> error_output = openNullDevice(GENERIC_WRITE);
  if (!error_output) return std::unexpected(error_output.error());
  start.error_output = std::move(*error_output);

  // The list keeps every other inheritable handle, the log above all, out of the manager's hands.
  start.inherited = std::make_unique<InheritedHandleList>(
      std::vector<HANDLE>{start.input.get(), start.output.get(), start.error_output.get()});
  if (const DWORD code = start.inherited->initialise(); code != 0) {
    return std::unexpected(systemError("fork/exec", fullManagerPath, code));
  }

  start.command_line = toW(quoteCommandWord(toU16(platform::toWide(fullManagerPath))));
  start.environment = environmentBlock(managerEnvironment(currentEnvironment(), windowsFolder()));
  return {};
}

win32::Status startManager(ManagerStart& start) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = start.input.get();
  startup.StartupInfo.hStdOutput = start.output.get();
  startup.StartupInfo.hStdError = start.error_output.get();
  startup.lpAttributeList = start.inherited->list();

  PROCESS_INFORMATION started{};
  if (!CreateProcessW(start.application.c_str(), start.command_line.data(), nullptr, nullptr, TRUE,
                      kManagerCreationFlags, start.environment.data(), nullptr,
                      &startup.StartupInfo, &started)) {
    const DWORD code = GetLastError();
    return std::unexpected(systemError("fork/exec", start.path, code));
  }
  // No tie to the manager is kept.
  platform::UniqueObject process(started.hProcess);
  platform::UniqueObject thread(started.hThread);
  return {};
}

}  // namespace updater
