/*
 * Gives each test case its own folder beneath the test program's folder, starts the launcher there
 * as a separate process and collects what it leaves: exit code, standard error, log and file tree.
 * SetUp() fixes the paths first, and the helpers that take a relative name resolve it against
 * dir_, so changing dir_ redirects them together. Other processes are steered through files: a
 * helper program creates a signal file once it is ready and stops when that file is deleted. The
 * set of held files is shared between HeldFile and the log reader, so that a log being held on
 * purpose reads as empty. System call errors mostly end the case through failCase, while the
 * clean-up paths record a failure and carry on.
 */
#include "harness.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "folder_listing.h"
#include "installation_files.h"

namespace e2e {
namespace {

using platform::toUtf8;
using platform::toWide;

// Whether a path names anything; errors other than "not found" fail the case at once.
bool pathExists(const stdfs::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  // The error number is read before any string is built, because later system calls may overwrite
  // it. Nothing is returned after failCase, so this function depends on that call not coming back.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  failCase("cannot tell whether " + utf8(path) + " exists: " + describeError(error));
}

// Removes what an earlier run left in a case folder, however deep (extended-length paths) and
// whatever is read-only; links are removed, never followed. The caller checks that it is gone.
void removeAllForced(const std::wstring& path) {
  // Attributes are taken before the next call resets them, since they decide below whether this is
  // a folder to descend into.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file or folder refuses deletion, so the attribute has to go first.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (platform::isFolderToEmpty(attributes)) {
    for (const platform::FolderEntry& entry : platform::listFolder(path).entries) {
      removeAllForced(path + L"\\" + entry.name);
    }
  }
  // RemoveDirectoryW handles emptied folders and links to folders; for a file it fails and
  // DeleteFileW takes over. Neither result is looked at here, because the overload below tests
  // whether the path is gone.
  if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
}

void removeAllForced(const stdfs::path& path) {
  // The extended-length prefix switches off the system's own path clean-up, so the path must
  // already be absolute with backslashes: C:/t/a becomes \\?\C:\t\a. The joined string selects the
  // wide-string overload, which does the recursion.
  removeAllForced(L"\\\\?\\" + stdfs::absolute(path).make_preferred().wstring());
  if (pathExists(path)) {
    failCase("cannot clear " + utf8(path) + ", left by an earlier run (a program still in it?)");
  }
}

}  // namespace

stdfs::path pathOf(const std::string& text) { return stdfs::path(toWide(text)); }
std::string utf8(const stdfs::path& path) { return toUtf8(path.wstring()); }

// The parameter is a copy, so the caller's list keeps its order. Names compare by byte, which puts
// "B" before "a".
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

bool readOnlyIsHonoured(const std::wstring& folder) {
  const std::wstring probe = folder + L"\\.read_only_probe";
  // The temporary handle lives until the whole condition has been evaluated and is closed by then.
  // The second open can therefore be refused because of the attribute, not because this handle
  // shares nothing.
  if (!platform::UniqueFile(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)) ||
      !SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY)) {
    DeleteFileW(probe.c_str());
    return false;
  }
  // An open that succeeds means the attribute was ignored. The handle is closed at the end of this
  // statement, before the probe is deleted.
  const bool honoured = !platform::UniqueFile(
      CreateFileW(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Where the attribute is honoured, deletion would fail while it is still set.
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return honoured;
}

// Taken from the running executable, not the current folder, so the tests can be started from
// anywhere.
stdfs::path programFolder() {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  return stdfs::path(std::wstring(module, length)).parent_path();
}

// Every kind of sharing is allowed: a stand-in
// manager's record is renamed into place through a handle opened for deletion, and that handle
// may still be open when the record is first seen.
std::string readFile(const stdfs::path& path) {
  const platform::UniqueFile file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    failCase("cannot open " + utf8(path) + " to read it: " + describeError(error));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      failCase("cannot read " + utf8(path) + ": " + describeError(error));
    }
    // A successful read of zero bytes marks the end of the file; an empty file therefore gives an
    // empty string on the first pass.
    if (got == 0) return bytes;
    // Appending by count keeps null bytes and line endings exactly as they are on disk.
    bytes.append(buffer, got);
  }
}

// For the single entry "a.dll" this gives seven lines: two opening ones, "Moved:  a.dll" and four
// closing ones. With no entries the six fixed lines remain.
std::vector<std::string> successfulRunLog(const std::vector<std::string>& entries) {
  std::vector<std::string> log = {kWaiting, kChecked};
  for (const std::string& entry : entries) log.push_back(kMoved + entry);
  log.insert(log.end(), {kAllMoved, kRemoved, kMarkerDeleted, kLaunched});
  return log;
}

bool hasLogPrefix(const std::string& line) {
  // The pattern matches 20 characters (10 for the date, a space, 8 for the time, a space), the
  // same 20 that readLog() cuts off. It checks digits and separators, not ranges, so month 99
  // passes.
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_search(line, prefix);
}

namespace {

// The files that HeldFile objects hold now. A case holds a file on purpose; what it holds is read
// once it lets go.
std::set<stdfs::path>& heldFiles() {
  // Paths match as they are spelled, not by the file they reach. To make readLog() skip a held
  // log, the HeldFile must be given the same path that at("launcher.log") produces.
  static std::set<stdfs::path> held;
  return held;
}

// A fresh name, outside every case folder where the launcher could remove it, for the file by
// which file_holder.exe shows that it holds its file.
stdfs::path holderSignal() {
  // The counter separates signals within one process and the process ID separates processes
  // running at once: held-4120-1.ready, then held-4120-2.ready.
  static int held_count = 0;
  return programFolder() / L"e2e-cases" /
         (L"held-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++held_count) +
          L".ready");
}

}  // namespace

void LauncherCase::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const stdfs::path cases = programFolder() / "e2e-cases";
  dir_ = cases / pathOf(name);
  // Standard error goes beside the case folder, not into it, so tree() does not list it and
  // startOver() does not remove it.
  stderr_path_ = cases / pathOf(name + ".stderr");
  launcher_ = programFolder() / "launcher.exe";
  // Clearing happens at the start and there is no TearDown(), so a test's files stay on disk until
  // the same test runs again.
  removeAllForced(dir_);
  stdfs::create_directories(dir_);
}

// Works on the current dir_: after useInstallationFolder() it empties the sub-folder and leaves
// the rest of the case folder alone.
void LauncherCase::startOver() const {
  removeAllForced(dir_);
  stdfs::create_directories(dir_);
}

void LauncherCase::useInstallationFolder(const std::string& name) {
  // Relative names resolve below the new folder from here on. Anything written earlier stays in
  // the parent, out of reach of tree(), while launcher_ and stderr_path_ keep their values.
  dir_ /= pathOf(name);
  stdfs::create_directories(dir_);
}

stdfs::path LauncherCase::at(const std::string& relative) const { return dir_ / pathOf(relative); }

void LauncherCase::write(const std::string& relative, const std::string& bytes) const {
  const stdfs::path path = at(relative);
  stdfs::create_directories(path.parent_path());
  // An existing file is replaced, not appended to. The handle shares nothing and closes on return,
  // so a launcher started afterwards can open the finished file.
  const platform::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    failCase("cannot create " + relative + ": " + describeError(error));
  }
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    const DWORD error = GetLastError();
    failCase("cannot write " + relative + ": " + describeError(error));
  }
  if (written != bytes.size()) failCase("cannot write all of " + relative);
}

std::string LauncherCase::read(const std::string& relative) const { return readFile(at(relative)); }

bool LauncherCase::exists(const std::string& relative) const { return pathExists(at(relative)); }

void LauncherCase::makeFolder(const std::string& relative) const {
  stdfs::create_directories(at(relative));
}

void LauncherCase::setReadOnly(const std::string& relative) const {
  const std::wstring path = at(relative).wstring();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    failCase("cannot read the attributes of " + relative + ": " + describeError(error));
  }
  // The flag is added to the attributes already there, so others such as hidden survive.
  if (!SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    const DWORD error = GetLastError();
    failCase("cannot make " + relative + " read-only: " + describeError(error));
  }
}

std::set<std::string> firstElements(const std::vector<std::string>& paths) {
  std::set<std::string> first;
  // Without a slash, find() gives npos and substr() keeps the whole path. So "lib/a.dll", "lib/"
  // and "x.exe" give "lib" and "x.exe".
  for (const std::string& path : paths) first.insert(path.substr(0, path.find('/')));
  return first;
}

std::vector<std::string> LauncherCase::namesNeitherOwnedNor(
    const std::set<std::string>& allowed) const {
  std::set<std::string> found;
  // Folders come from tree() as "lib/" and are cut to "lib" here, so names in `allowed` must carry
  // no trailing slash.
  for (const std::string& first : firstElements(tree())) {
    if (!allowed.contains(first) &&
        !updater::installation_files::isOwnedName(first, "launcher.exe")) {
      found.insert(first);
    }
  }
  return {found.begin(), found.end()};
}

std::vector<std::string> LauncherCase::tree() const {
  std::vector<std::string> found;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir_)) {
    // The stand-in manager's record while it is written: the manager outlives the launcher.
    if (entry.path().filename() == L"manager_started.tmp") continue;
    // The relative path is worked out from the text alone, without asking the disk, and uses
    // forward slashes so that it compares with the names written in tests.
    std::string relative = utf8(entry.path().lexically_relative(dir_).generic_wstring());
    if (entry.is_directory()) relative += "/";
    found.push_back(relative);
  }
  // The iterator promises no order. Sorting by byte puts "a.txt" before "a/", because '.' comes
  // just before '/'.
  std::sort(found.begin(), found.end());
  return found;
}

std::map<std::string, std::string> LauncherCase::treeWithContents(
    const std::vector<std::string>& left_out) const {
  std::map<std::string, std::string> found;
  for (const std::string& name : tree()) {
    // Plain text prefixes are compared: "lib" also leaves out "library.txt", whereas "lib/" leaves
    // out just that folder and what is in it.
    const bool kept =
        std::none_of(left_out.begin(), left_out.end(),
                     [&](const std::string& prefix) { return name.starts_with(prefix); });
    // The trailing slash tells folders from files, as read() on a folder would fail the case.
    // Names left out are not opened, so a file that cannot be read can be skipped this way.
    if (kept) found[name] = name.ends_with("/") ? "" : read(name);
  }
  return found;
}

void LauncherCase::stageUpdate(const std::string& source_folder,
                               const std::vector<std::string>& entries) const {
  std::string list;
  for (const std::string& entry : entries) {
    write(source_folder + "/" + entry, "new " + entry);
    // One entry per line, each ended by a line feed: "a.dll" and "lib/b.dll" give
    // "a.dll\nlib/b.dll\n". The list is stored as "files" in the same folder, so no entry may have
    // that name.
    list += entry + "\n";
  }
  write(source_folder + "/files", list);
  write(".blocking_files", "");
  write(".need_reboot", "");
}

void LauncherCase::installStandInManager(const std::string& name) const {
  stdfs::copy_file(programFolder() / "stand_in_manager.exe", at(name),
                   stdfs::copy_options::overwrite_existing);
}

void LauncherCase::useLauncherAt(const std::string& relative, const std::string& program) {
  stdfs::create_directories(at(relative).parent_path());
  stdfs::copy_file(programFolder() / pathOf(program), at(relative),
                   stdfs::copy_options::overwrite_existing);
  // Both run() and startLauncher() without a program use this path from now on. The current folder
  // they pass remains dir_, even when the copy sits deeper.
  launcher_ = at(relative);
}

// Here `program` is looked up below the case folder, unlike in useLauncherAt(), which takes it
// from the program folder.
Program LauncherCase::startLauncher(const std::wstring& command_line,
                                    const std::string& program) const {
  return startProgram({.name = program.empty() ? "launcher.exe" : program,
                       .application = program.empty() ? launcher_ : at(program),
                       .command_line = command_line,
                       .folder = dir_,
                       .standard_error = nullptr});
}

// A record without "starts", or with a value that is not a number, makes at() or stoul() throw.
size_t LauncherCase::managerStarts() const { return std::stoul(managerRecord().at("starts")); }

std::map<std::string, std::string> LauncherCase::managerRecord() const {
  const stdfs::path path = at("manager_started.txt");
  awaitFile(path, "the manager's record");
  std::map<std::string, std::string> record;
  std::istringstream lines(readFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first equals sign lets values contain more of them: "command_line=x.exe
    // a=b" gives the value "x.exe a=b". Lines without one are skipped, and a repeated key keeps
    // its last value.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

RunResult LauncherCase::run(const std::wstring& command_line, bool with_standard_error,
                            const std::optional<std::vector<std::wstring>>& environment) const {
  platform::UniqueFile error_file;
  if (with_standard_error) {
    // The handle must be inheritable for the launcher to use it as its standard error.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    error_file.reset(CreateFileW(stderr_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!error_file) {
      const DWORD error = GetLastError();
      failCase("cannot create " + utf8(stderr_path_) + ": " + describeError(error));
    }
  }
  std::wstring environment_block;
  if (environment) {
    // Entries are joined in the system's block format: A=1 and B=2 become "A=1\0B=2\0\0". For an
    // empty list the single null added below is followed by the string's own terminator, which
    // still makes a valid empty block.
    for (const std::wstring& entry : *environment) environment_block += entry + L'\0';
    environment_block += L'\0';
  }

  Program launcher = startProgram({.name = "launcher.exe",
                                   .application = launcher_,
                                   .command_line = command_line,
                                   .folder = dir_,
                                   .standard_error = error_file ? error_file.get() : nullptr,
                                   .environment = environment ? &environment_block : nullptr});
  error_file.reset();  // the launcher has its own
  RunResult result;
  // The launcher must have ended before its output is read, because logMessages() expects a
  // finished last line.
  result.exit_code = launcher.finish();
  if (with_standard_error) result.standard_error = readFile(stderr_path_);
  result.log = logMessages();
  return result;
}

std::vector<std::string> LauncherCase::logMessages() const { return readLog(true); }

std::vector<std::string> LauncherCase::logMessagesSoFar() const { return readLog(false); }

void LauncherCase::awaitLogMessage(const Program& launcher, const std::string& message) const {
  // Compares whole messages with the time prefix removed, and reads the log afresh on each call.
  const auto holds = [&] {
    const std::vector<std::string> log = logMessagesSoFar();
    return std::find(log.begin(), log.end(), message) != log.end();
  };
  // The end of the launcher is tested between two readings. If it logs the message and exits just
  // after the first reading, the second one still finds it.
  while (!holds()) {
    // The line may have come just before the end.
    if (launcher.hasEnded() && !holds()) failCase("the launcher ended before it logged " + message);
    if (millisecondsLeftInCase() == 0) failCase("the launcher did not log " + message + " in time");
    Sleep(5);
  }
}

std::vector<std::string> LauncherCase::readLog(bool run_ended) const {
  std::vector<std::string> messages;
  const DWORD attributes = GetFileAttributesW(at("launcher.log").c_str());
  // A missing log, a folder of that name and a held log all count as no messages. Reading a held
  // log could be refused, and read() would then fail the case.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      heldFiles().contains(at("launcher.log"))) {
    return messages;
  }
  std::string log = read("launcher.log");
  if (run_ended) {
    EXPECT_TRUE(log.empty() || log.back() == '\n') << "the log's last line has no line feed";
  } else {
    // Cuts off an unfinished line: in "a\nb\npar" the last line feed is at 3, so 4 characters
    // stay. Without any line feed nothing is left.
    const size_t last_line_feed = log.rfind('\n');
    log.resize(last_line_feed == std::string::npos ? 0 : last_line_feed + 1);
  }
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(hasLogPrefix(line)) << "log line without its prefix: " << line;
    // substr(20) throws on a shorter line, so such a line is kept whole; the check above has
    // already reported it. A line of exactly 20 characters gives an empty message.
    messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return messages;
}

// ready_ is declared before holder_ and so is set before the command line uses it. The wait for
// the signal file means the file is already held when the constructor finishes. Sharing words are
// widened one character at a time, which suits plain ASCII.
HeldFile::HeldFile(const stdfs::path& file, const std::string& sharing)
    : ready_(holderSignal()),
      holder_(startAndAwaitFile({.name = "file_holder.exe",
                                 .application = programFolder() / "file_holder.exe",
                                 .command_line = L"file_holder.exe \"" + file.wstring() + L"\" " +
                                                 std::wstring(sharing.begin(), sharing.end()) +
                                                 L" \"" + ready_.wstring() + L"\""},
                                ready_, "file_holder.exe holding " + utf8(file))),
      file_(file) {
  // Entered once the holder has started, so a start that fails leaves no entry behind.
  heldFiles().insert(file_);
}

HeldFile::~HeldFile() { letGo(); }

void HeldFile::letGo() {
  // The flag turns later calls into no-ops, so the destructor may follow an explicit letGo().
  if (!std::exchange(held_, false)) return;
  heldFiles().erase(file_);
  // The holder lets go once its signal is gone.
  if (!DeleteFileW(ready_.c_str())) {
    const DWORD error = GetLastError();
    ADD_FAILURE() << "cannot tell file_holder.exe to let go: " << describeError(error);
  }
}

// Both paths are declared before scanner_ because its command line needs them. The constructor
// returns after the scanner has signalled that it is watching.
RunningScanner::RunningScanner(const stdfs::path& folder, DWORD delay_ms, unsigned seed)
    : ready_(holderSignal()),
      count_(ready_.wstring() + L".count"),
      scanner_(startAndAwaitFile(
          {.name = "scanner.exe",
           .application = programFolder() / "scanner.exe",
           .command_line = L"scanner.exe \"" + folder.wstring() + L"\" " +
                           std::to_wstring(delay_ms) + L" " + std::to_wstring(seed) + L" \"" +
                           ready_.wstring() + L"\" \"" + count_.wstring() + L"\""},
          ready_, "scanner.exe watching " + utf8(folder))) {}

size_t RunningScanner::stop() {
  if (held_count_) return *held_count_;
  // Set before anything can fail, so the destructor does not try a failed stop again and later
  // calls return 0.
  held_count_ = 0;
  if (!DeleteFileW(ready_.c_str())) {
    const DWORD error = GetLastError();
    ADD_FAILURE() << "cannot tell scanner.exe to stop: " << describeError(error);
    return 0;
  }
  // The count file is read after the scanner has ended, when nothing more can be written to it.
  EXPECT_EQ(scanner_.finish(), 0u) << "scanner.exe";
  held_count_ = std::stoul(readFile(count_));
  DeleteFileW(count_.c_str());
  return *held_count_;
}

ManagerKeptRunning::ManagerKeptRunning(const stdfs::path& folder)
    : keep_(folder / L".keep_manager_running") {
  // The handle shares nothing, so it has to close with the constructor; otherwise letEnd() could
  // not delete the file.
  const platform::UniqueFile keep(CreateFileW(keep_.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!keep) {
    const DWORD error = GetLastError();
    failCase("cannot create " + utf8(keep_) + ": " + describeError(error));
  }
}

void ManagerKeptRunning::letEnd() {
  // Deletes the file once, whether the call comes from a test or from the destructor.
  if (!std::exchange(kept_, false)) return;
  if (!DeleteFileW(keep_.c_str())) {
    const DWORD error = GetLastError();
    ADD_FAILURE() << "cannot let the stand-in manager end: " << describeError(error);
  }
}

namespace {

// The Unix path of a Windows path under Wine, quoted for a command line; empty elsewhere.
std::wstring quotedUnixPath(const stdfs::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because Wine's kernel32 exports this function and Windows' does not;
  // linking to it directly would stop the tests from loading there.
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  char* name = unixName(path.c_str());
  if (!name) return {};
  std::wstring quoted = L"\"" + pathOf(name).wstring() + L"\"";
  // Wine allocates the name on the process heap, so it is released there and not with free().
  HeapFree(GetProcessHeap(), 0, name);
  return quoted;
}

// Starts a Linux program, which Wine runs as any other; it does not wait for its end.
bool startUnixProgram(const wchar_t* program, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, which is why the string is taken by value and
  // passed as a modifiable buffer.
  if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  // Closing the handles does not end the program; callers watch for its effect through
  // awaitPresence().
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Polls, with a generous limit, until a path exists or is gone.
bool awaitPresence(const stdfs::path& path, bool present) {
  // 600 tries of 50 ms make about 30 seconds. Running out gives false and does not fail the case.
  for (int tries = 0; tries < 600; ++tries) {
    if ((GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
    Sleep(50);
  }
  return false;
}

}  // namespace

UnixLink::UnixLink(const stdfs::path& target, const stdfs::path& link) : link_(link) {
  const std::wstring unix_target = quotedUnixPath(target);
  const std::wstring unix_link = quotedUnixPath(link);
  // An empty name means there is no Wine to ask or no Unix name for the path; made_ then stays
  // false and the destructor does nothing.
  if (unix_target.empty() || unix_link.empty()) return;
  // Starting `ln` proves nothing by itself, so made_ becomes true once the link is visible. Z: is
  // Wine's usual drive for the Unix root.
  made_ = startUnixProgram(L"Z:\\bin\\ln", L"ln -s " + unix_target + L" " + unix_link) &&
          awaitPresence(link, true);
}

UnixLink::~UnixLink() {
  // `rm` on the link's own name removes the link and leaves its target. Waiting until it is gone
  // keeps later steps from meeting a link that is still being removed.
  if (made_ && startUnixProgram(L"Z:\\bin\\rm", L"rm " + quotedUnixPath(link_))) {
    awaitPresence(link_, false);
  }
}

}  // namespace e2e
