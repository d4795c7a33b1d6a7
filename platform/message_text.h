// The text of a system message as log lines and errors show it; no windows.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A system message as FormatMessage gives it, less its trailing line breaks.
std::string tidySystemMessage(std::string_view raw);
// The text that stands in when the system has no message for the number.
std::string unknownErrorText(std::uint32_t code);

}  // namespace platform
