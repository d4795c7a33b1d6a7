/*
 * Strips trailing CR and LF from a system message, and forms a substitute text from the number.
 */
#include "message_text.h"

namespace platform {

std::string tidySystemMessage(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  return std::string(raw);
}

std::string unknownErrorText(std::uint32_t code) { return "winapi error #" + std::to_string(code); }

}  // namespace platform
