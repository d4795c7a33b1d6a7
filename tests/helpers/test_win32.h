// windows.h for the test programs, and an owner for each kind of handle they open, so that every
// handle is closed however a case or a helper ends.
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

#include <string>
#include <utility>

namespace test_win32 {

// Owns one handle of a kind: `Kind` names its type, what "no handle" looks like and how it is
// let go.
template <typename Kind>
class Owner {
 public:
  using Handle = typename Kind::Handle;

  Owner() = default;
  explicit Owner(Handle handle) : handle_(handle) {}
  Owner(Owner&& other) noexcept : handle_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    Owner taken(std::move(other));
    std::swap(handle_, taken.handle_);
    return *this;
  }
  ~Owner() {
    if (*this) Kind::close(handle_);
  }

  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, Kind::none()); }
  void reset(Handle handle = Kind::none()) { *this = Owner(handle); }
  explicit operator bool() const { return handle_ != Kind::none(); }

 private:
  Handle handle_ = Kind::none();
};

// A file's failed open gives INVALID_HANDLE_VALUE; a process, thread or event gives null.
struct FileKind {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { CloseHandle(handle); }
};
struct KernelObjectKind {
  using Handle = HANDLE;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { CloseHandle(handle); }
};
struct FindKind {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { FindClose(handle); }
};
struct ModuleKind {
  using Handle = HMODULE;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { FreeLibrary(handle); }
};

using UniqueFile = Owner<FileKind>;
using UniqueObject = Owner<KernelObjectKind>;
using UniqueFind = Owner<FindKind>;
using UniqueModule = Owner<ModuleKind>;

// Whether the read-only attribute stops an open for writing, probed on a file made and removed in
// `folder`: Wine honours it for an ordinary user as Windows does, not for root.
inline bool readOnlyIsHonoured(const std::wstring& folder) {
  const std::wstring probe = folder + L"\\.read_only_probe";
  if (!UniqueFile(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) ||
      !SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY)) {
    DeleteFileW(probe.c_str());
    return false;
  }
  const bool honoured =
      !UniqueFile(CreateFileW(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return honoured;
}

}  // namespace test_win32
