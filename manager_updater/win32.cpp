/*
 * Converts paths and messages between the launcher's UTF-8 and the UTF-16 of Windows, and wraps
 * system calls whose result length is not known beforehand. A path goes through
 * SystemPath::assign, which converts it and, only where it may be too long, asks for its full form
 * and extends that; systemPath gives the same result in a string of its own. An error keeps its
 * number until text() has systemMessage put it into words. The one state kept between calls is the
 * cached length of the working folder.
 */
#include "win32.h"

#include <algorithm>
#include <memory>

#include "paths.h"
#include "utf.h"

namespace updater::win32 {

std::wstring toWide(std::string_view utf8) {
  const std::u16string utf16 = toUtf16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string fromWide(std::wstring_view utf16) {
  return toUtf8(std::u16string(utf16.begin(), utf16.end()));
}

namespace {

// The casts between wchar_t and char16_t pointers, here and in SystemPath, are only meaningful
// while both types have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The working folder's full length, asked once: the launcher never changes its folder.
size_t workingFolderLength() {
  static const size_t length = [] {
    // With no buffer the call returns the size needed, NUL included: 9 for "C:\Games", so the
    // length is 8. A failed call counts as a folder already at the limit.
    const DWORD with_nul = GetCurrentDirectoryW(0, nullptr);
    return with_nul == 0 ? kClassicPathLimit : static_cast<size_t>(with_nul - 1);
  }();
  return length;
}

}  // namespace

bool SystemPath::assign(std::string_view path) {
  wide_.clear();
  // The system reads a path up to its first NUL, so it would act on a shorter path than the one
  // given. wide_ is left empty in this case.
  if (path.find('\0') != std::string_view::npos) return false;
  appendUtf16(wide_, path);
  // The lengths alone settle the usual short path, which then costs no system call.
  if (!mayReachClassicLimit(path, wide_.size(), workingFolderLength())) return true;
  const std::wstring full = fullPathName(view());
  // A full form below the limit leaves wide_ as converted, so a relative path stays relative. The
  // same happens when fullPathName fails, since its empty result has size 0.
  if (full.size() >= kClassicPathLimit) {
    const std::wstring extended = fullPathForSystem(full);
    wide_.assign(extended.begin(), extended.end());
  }
  return true;
}

std::wstring fullPathForSystem(std::wstring_view full) {
  if (full.size() < kClassicPathLimit) return std::wstring(full);
  const std::u16string extended = extendedLengthPath(
      std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), full.size()));
  return std::wstring(extended.begin(), extended.end());
}

std::optional<std::wstring> systemPath(std::string_view path) {
  SystemPath system_path;
  if (!system_path.assign(path)) return std::nullopt;
  return std::wstring(system_path.view());
}

std::string systemMessage(std::uint32_t code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The system sizes the message, so a text of any length comes whole.
  const auto lookUp = [code](DWORD language) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own memory, so the buffer argument
    // is really the address of `buffer`; hence the cast.
    const DWORD length = FormatMessageW(kFlags, nullptr, code, language,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
    return length == 0 ? std::string() : fromWide(std::wstring_view(buffer, length));
  };
  std::string message = lookUp(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (message.empty()) message = lookUp(0);
  if (message.empty()) return unknownErrorText(code);
  return tidySystemMessage(message);
}

void foldNonAsciiCase(std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // An empty text also ends here, so LCMapStringEx is not called with a length of 0.
  if (ascii) return;
  std::wstring wide = toWide(text);
  const int length = static_cast<int>(wide.size());
  std::wstring folded(wide.size(), L'\0');
  // File names compare by the invariant upper-case mapping, whatever the user's language.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), length, folded.data(),
                    length, nullptr, nullptr, 0) == length) {
    text = fromWide(folded);
  }
}

Status failure(std::string_view op, std::string_view path, DWORD code) {
  return std::unexpected(systemError(std::string(op), std::string(path), code));
}

Status renameFailure(std::string_view from, std::string_view to, DWORD code) {
  return std::unexpected(renameError(std::string(from), std::string(to), code));
}

std::string text(const Error& error) { return errorText(error, systemMessage); }

std::wstring fullPathName(std::wstring_view path) {
  if (path.empty()) return {};
  // A view need not end in a NUL, which the system call requires.
  const std::wstring terminated(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        GetFullPathNameW(terminated.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) return {};
    // On success the count leaves out the NUL and is below the buffer's size; otherwise it is the
    // size needed, NUL included. A full path of 300 characters first gives 301, and after the
    // resize 300, which ends the loop.
    if (needed < full.size()) {
      full.resize(needed);
      return full;
    }
    full.resize(needed);
  }
}

std::wstring longPathName(std::wstring_view path) {
  const std::wstring terminated(path);
  std::wstring long_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed = GetLongPathNameW(terminated.c_str(), long_path.data(),
                                          static_cast<DWORD>(long_path.size()));
    if (needed == 0) return {};
    // The count works as in fullPathName: below the size is success, anything else is the size to
    // retry with.
    if (needed < long_path.size()) {
      long_path.resize(needed);
      return long_path;
    }
    long_path.resize(needed);
  }
}

std::string commandLine() { return fromWide(GetCommandLineW()); }

std::wstring ownProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // This call cuts a long path off and returns the buffer's size without telling the size
    // needed, so the buffer doubles instead: 260, 520, 1040.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Affects only DLLs loaded after the call, so it belongs before any code that loads one at run
// time.
void loadDllsFromSystemFolderOnly() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  // Looked up, not imported: a Windows 7 without the update that brought it must still load us.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      kernel32 ? reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories"))
               : nullptr);
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // At least keep the current folder, which updates write into, out of the search.
  SetDllDirectoryW(L"");
}

bool writeOnce(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A partial write counts as a failure and the rest is not tried again.
  return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace updater::win32
