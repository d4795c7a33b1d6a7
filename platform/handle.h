// An owner for each kind of system handle, so that every handle is closed however its user ends.
#pragma once

#include <utility>

#include "windows_api.h"

namespace platform {

// Owns one handle of a kind: `Kind` names its type, what "no handle" looks like and how it is
// let go.
template <typename Kind>
class Owner {
 public:
  using Handle = typename Kind::Handle;

  Owner() = default;
  explicit Owner(Handle handle) : handle_(handle) {}
  ~Owner() { reset(); }
  Owner(Owner&& other) noexcept : handle_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Handle get() const { return handle_; }
  Handle release() { return std::exchange(handle_, Kind::none()); }
  void reset(Handle handle = Kind::none()) {
    if (handle_ != Kind::none()) Kind::close(handle_);
    handle_ = handle;
  }
  explicit operator bool() const { return handle_ != Kind::none(); }

 private:
  Handle handle_ = Kind::none();
};

// A file's failed open gives INVALID_HANDLE_VALUE; a process, thread, job or event gives null.
struct FileKind {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { ::CloseHandle(handle); }
};
struct KernelObjectKind {
  using Handle = HANDLE;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { ::CloseHandle(handle); }
};
struct FindKind {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { ::FindClose(handle); }
};
struct ModuleKind {
  using Handle = HMODULE;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { ::FreeLibrary(handle); }
};

using UniqueFile = Owner<FileKind>;
using UniqueObject = Owner<KernelObjectKind>;
using UniqueFind = Owner<FindKind>;
using UniqueModule = Owner<ModuleKind>;

// Memory that a system call allocated with LocalAlloc on the caller's behalf.
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace platform
