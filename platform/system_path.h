// Paths as the system takes them: UTF-16, and in extended form ("\\?\") where their full form
// reaches the classic length limit, so that deep installations work without the system-wide
// long-path setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A path as the system takes it. The storage is kept from one path to the next, so a loop over a
// list allocates nothing per entry.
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

// The same as SystemPath, in storage of its own; nothing when the path holds a NUL.
std::optional<std::wstring> systemPath(std::string_view path);

// The absolute, cleaned form of a path; empty when the system cannot form it.
std::wstring fullPathName(std::wstring_view path);

// The path with each short 8.3 name in it replaced by the long name; empty when the system cannot
// form it (a part of the path does not exist, among other reasons).
std::wstring longPathName(std::wstring_view path);

}  // namespace platform
