#include "harness.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string readAll(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Removes what an earlier run left in a case folder, however deep (extended-length paths) and
// whatever is read-only; links are removed, never followed.
void removeAllForced(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") removeAllForced(path + L"\\" + name);
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
}

void removeAllForced(const stdfs::path& path) {
  removeAllForced(L"\\\\?\\" + stdfs::absolute(path).make_preferred().wstring());
}

}  // namespace

stdfs::path pathOf(const std::string& text) { return stdfs::path(toWide(text)); }
std::string utf8(const stdfs::path& path) { return toUtf8(path.wstring()); }

std::string systemMessage(DWORD code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[300];
  DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                buffer, 300, nullptr);
  if (length == 0) length = FormatMessageW(kFlags, nullptr, code, 0, buffer, 300, nullptr);
  if (length == 0) return "winapi error #" + std::to_string(code);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  return toUtf8(std::wstring_view(buffer, length));
}

stdfs::path programFolder() {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  return stdfs::path(std::wstring(module, length)).parent_path();
}

bool hasLogPrefix(const std::string& line) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_search(line, prefix);
}

void LauncherCase::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const stdfs::path cases = programFolder() / "e2e-cases";
  dir_ = cases / pathOf(name);
  stderr_path_ = cases / pathOf(name + ".stderr");
  removeAllForced(dir_);
  stdfs::create_directories(dir_);
}

void LauncherCase::useInstallationFolder(const std::string& name) {
  dir_ /= pathOf(name);
  stdfs::create_directories(dir_);
}

stdfs::path LauncherCase::at(const std::string& relative) const { return dir_ / pathOf(relative); }

void LauncherCase::write(const std::string& relative, const std::string& bytes) const {
  const stdfs::path path = at(relative);
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << relative;
}

std::string LauncherCase::read(const std::string& relative) const { return readAll(at(relative)); }

bool LauncherCase::exists(const std::string& relative) const {
  std::error_code ignored;
  return stdfs::exists(at(relative), ignored);
}

void LauncherCase::makeFolder(const std::string& relative) const {
  stdfs::create_directories(at(relative));
}

void LauncherCase::setReadOnly(const std::string& relative) const {
  const std::wstring path = at(relative).wstring();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << relative;
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) << relative;
}

std::vector<std::string> LauncherCase::tree() const {
  std::vector<std::string> found;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir_)) {
    std::string relative = utf8(entry.path().lexically_relative(dir_).generic_wstring());
    if (entry.is_directory()) relative += "/";
    found.push_back(relative);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void LauncherCase::stageUpdate(const std::string& source_folder,
                               const std::vector<std::string>& entries) const {
  std::string list;
  for (const std::string& entry : entries) {
    write(source_folder + "/" + entry, "new " + entry);
    list += entry + "\n";
  }
  write(source_folder + "/files", list);
  write(".blocking_files", "");
  write(".need_reboot", "");
}

void LauncherCase::installStandInManager() const {
  stdfs::copy_file(programFolder() / "stand_in_manager.exe", at("brox_manager.exe"),
                   stdfs::copy_options::overwrite_existing);
}

RunResult LauncherCase::run(const std::wstring& command_line, bool with_standard_error,
                            const std::optional<std::vector<std::wstring>>& environment) const {
  RunResult result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE error_file = INVALID_HANDLE_VALUE;
  if (with_standard_error) {
    error_file = CreateFileW(stderr_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(error_file, INVALID_HANDLE_VALUE);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = with_standard_error ? error_file : nullptr;
  PROCESS_INFORMATION process{};
  const std::wstring application = (programFolder() / "launcher.exe").wstring();
  std::wstring mutable_line = command_line;
  std::wstring environment_block;
  if (environment) {
    for (const std::wstring& entry : *environment) environment_block += entry + L'\0';
    environment_block += L'\0';
  }
  const BOOL started = CreateProcessW(
      application.c_str(), mutable_line.data(), nullptr, nullptr, with_standard_error,
      environment ? CREATE_UNICODE_ENVIRONMENT : 0,
      environment ? environment_block.data() : nullptr, dir_.c_str(), &startup, &process);
  if (error_file != INVALID_HANDLE_VALUE) CloseHandle(error_file);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
  if (!started) return result;
  WaitForSingleObject(process.hProcess, 60000);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  if (with_standard_error) result.standard_error = readAll(stderr_path_);
  result.log = logMessages();
  return result;
}

std::vector<std::string> LauncherCase::logMessages() const {
  std::vector<std::string> messages;
  const std::string log = read("launcher.log");
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(hasLogPrefix(line)) << "log line without its prefix: " << line;
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  if (!log.empty()) {
    EXPECT_EQ(log.back(), '\n') << "the log's last line has no line feed";
  }
  return messages;
}

HeldFile::HeldFile(const stdfs::path& file, const std::string& sharing) {
  // The holder's signal file lies outside the case folder, where the launcher cannot remove it.
  static int held_count = 0;
  ready_ = programFolder() / L"e2e-cases" /
           (L"held-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++held_count) + L".ready");
  std::error_code ignored;
  stdfs::remove(ready_, ignored);
  std::wstring line = L"file_holder.exe \"" + file.wstring() + L"\" " +
                      std::wstring(sharing.begin(), sharing.end()) + L" \"" + ready_.wstring() +
                      L"\"";
  const std::wstring application = (programFolder() / "file_holder.exe").wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start file_holder.exe: " << GetLastError();
    return;
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  EXPECT_TRUE(waitForFile(ready_)) << "file_holder.exe did not open " << utf8(file);
}

HeldFile::~HeldFile() {
  std::error_code ignored;
  stdfs::remove(ready_, ignored);
  if (process_ != nullptr) {
    WaitForSingleObject(process_, 30000);
    CloseHandle(process_);
  }
}

bool waitForFile(const stdfs::path& path, int seconds) {
  for (int waited = 0; waited < seconds * 20; ++waited) {
    std::error_code ignored;
    if (stdfs::exists(path, ignored)) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace e2e
