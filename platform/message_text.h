// The text of a system message as log lines and errors show it; no windows.h. Inline: the one
// caller that forms system messages compiles them into its own object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A system message as FormatMessage gives it, less its trailing line breaks.
inline std::string tidySystemMessage(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  return std::string(raw);
}

// The text that stands in when the system has no message for the number.
inline std::string unknownErrorText(std::uint32_t code) {
  return "winapi error #" + std::to_string(code);
}

}  // namespace platform
