// The thin Win32 layer: the one place that includes windows.h, handle owners, and the conversions
// between the launcher's UTF-8 and the system's UTF-16 paths and messages.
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

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace updater::win32 {

template <typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = Traits::invalid();
    return handle;
  }
  void reset(HANDLE handle = Traits::invalid()) {
    if (handle_ != Traits::invalid()) Traits::close(handle_);
    handle_ = handle;
  }
  explicit operator bool() const { return handle_ != Traits::invalid(); }

 private:
  HANDLE handle_ = Traits::invalid();
};

// A file handle's "none" is INVALID_HANDLE_VALUE, a process or thread handle's is null.
struct FileHandleTraits {
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { ::CloseHandle(handle); }
};
struct KernelHandleTraits {
  static HANDLE invalid() { return nullptr; }
  static void close(HANDLE handle) { ::CloseHandle(handle); }
};
struct FindHandleTraits {
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { ::FindClose(handle); }
};

using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;

// Memory that a system call allocated with LocalAlloc on the caller's behalf.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// A delete with POSIX semantics (Windows 10 and later), which the headers declare only for builds
// that require such a Windows; the launcher also runs on Windows 7, where the call fails with
// ERROR_INVALID_PARAMETER.
inline const auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct FileDispositionInfoEx {
  DWORD flags;
};
inline constexpr DWORD kDispositionDelete = 0x1;
inline constexpr DWORD kDispositionPosixSemantics = 0x2;
inline constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A failed Status with a system error or a rename's, formed out of line, so that each failure path
// of an operation costs a call rather than the error's construction.
[[nodiscard]] Status failure(std::string_view op, std::string_view path, DWORD code);
[[nodiscard]] Status renameFailure(std::string_view from, std::string_view to, DWORD code);

std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view utf16);

// A path as the system takes it. A path whose full form reaches the classic length limit goes in
// extended form, so deep installations work without the system-wide long-path setting. The storage
// is kept from one path to the next, so a loop over a list allocates nothing per entry.
class SystemPath {
 public:
  // False when the path holds a NUL, which no system path can.
  [[nodiscard]] bool assign(std::string_view path);
  const wchar_t* c_str() const { return reinterpret_cast<const wchar_t*>(wide_.c_str()); }
  std::wstring_view view() const {
    return {reinterpret_cast<const wchar_t*>(wide_.data()), wide_.size()};
  }

 private:
  std::u16string wide_;
};

// A full path as the system takes it: in extended form where it reaches the classic limit.
std::wstring fullPathForSystem(std::wstring_view full);

// The same, in storage of its own; nothing when the path holds a NUL.
std::optional<std::wstring> systemPath(std::string_view path);

// The system's message for a Windows error number, in US English when it has one.
std::string systemMessage(std::uint32_t code);

// Folds letters beyond ASCII to upper case the way the system compares file names; ASCII letters
// are left as they are.
void foldNonAsciiCase(std::string& text);

// The error's text as a log line shows it.
std::string text(const Error& error);

// The absolute, cleaned form of a path; empty when the system cannot form it.
std::wstring fullPathName(std::wstring_view path);

// The path with each short 8.3 name in it replaced by the long name; empty when the system cannot
// form it (a part of the path does not exist, among other reasons).
std::wstring longPathName(std::wstring_view path);

std::string commandLine();

// The full path of the running program's own file.
std::wstring ownProgramPath();

// Loads DLLs from System32 only, on systems with and without SetDefaultDllDirectories.
void loadDllsFromSystemFolderOnly();

// Writes all of `bytes` in one call; failures are the caller's to ignore.
bool writeOnce(HANDLE handle, std::string_view bytes);

}  // namespace updater::win32
