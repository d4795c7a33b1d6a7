// End-to-end harness: a fresh installation folder per test case, launcher.exe run in it the way the
// manager starts it, and what the run left behind.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

namespace stdfs = std::filesystem;

struct RunResult {
  DWORD exit_code = 0;
  std::string standard_error;
  std::vector<std::string> log;  // launcher.log's messages, prefix removed, line feed removed
};

// The system's message for an error number, as the launcher forms it: asked of FormatMessageW so
// that a test passes under Wine and on Windows alike.
std::string systemMessage(DWORD code);

// UTF-8 text to and from the system's paths.
stdfs::path pathOf(const std::string& utf8);
std::string utf8(const stdfs::path& path);

// The folder that holds launcher.exe and the test programs.
stdfs::path programFolder();

class LauncherCase : public ::testing::Test {
 protected:
  void SetUp() override;

  // The case's installation folder, fresh for every test.
  const stdfs::path& dir() const { return dir_; }
  stdfs::path at(const std::string& relative) const;  // relative is UTF-8

  // Makes the installation a fresh sub-folder of the case folder with the given (UTF-8) name, for
  // installation paths with spaces, non-ASCII characters or great length. Call before anything
  // else.
  void useInstallationFolder(const std::string& name);

  // Writes bytes to a file below the case folder, creating its folders.
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  void makeFolder(const std::string& relative) const;
  void setReadOnly(const std::string& relative) const;
  // Every file and folder below the case folder, as "a/b" (folders end in "/"), sorted.
  std::vector<std::string> tree() const;

  // A typical hand-over: the source folder with `entries` written as files holding "new <entry>",
  // its list naming them, .blocking_files (empty) and .need_reboot.
  void stageUpdate(const std::string& source_folder, const std::vector<std::string>& entries) const;
  // Puts the stand-in manager in the case folder as brox_manager.exe.
  void installStandInManager() const;

  // Runs the launcher in the case folder with the given command line (its first word included).
  // Standard error is captured unless `with_standard_error` is false, in which case the launcher
  // gets none. With `environment` ("NAME=value" entries, in order, passed on as given) the launcher
  // gets that environment in place of the test's own.
  RunResult run(const std::wstring& command_line, bool with_standard_error = true,
                const std::optional<std::vector<std::wstring>>& environment = std::nullopt) const;
  RunResult runUpdate() const { return run(L"launcher.exe -update"); }

  // The log's messages as the last run left them.
  std::vector<std::string> logMessages() const;

 private:
  stdfs::path dir_;
  stdfs::path stderr_path_;
};

// Keeps a file open in another process, with the given sharing ("none", "read", "readwrite",
// "all"), for as long as it lives: the way a running manager holds its files.
class HeldFile {
 public:
  HeldFile(const stdfs::path& file, const std::string& sharing);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  stdfs::path ready_;
  HANDLE process_ = nullptr;
};

// Waits up to `seconds` for a file to appear, as processes the launcher starts outlive it.
bool waitForFile(const stdfs::path& path, int seconds = 20);

// Each log line must begin with "YYYY/MM/DD hh:mm:ss ".
bool hasLogPrefix(const std::string& line);

}  // namespace e2e
