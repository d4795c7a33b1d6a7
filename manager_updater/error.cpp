#include "error.h"

#include <utility>

namespace updater {

Error systemError(std::string op, std::string path, std::uint32_t code) {
  return Error{std::move(op), std::move(path), std::nullopt, code, {}};
}

Error renameError(std::string from, std::string to, std::uint32_t code) {
  return Error{"rename", std::move(from), std::move(to), code, {}};
}

Error fixedError(std::string op, std::string path, std::string detail) {
  return Error{std::move(op), std::move(path), std::nullopt, std::nullopt, std::move(detail)};
}

std::string errorText(const Error& error, const MessageLookup& system_message) {
  std::string text = error.op;
  if (error.path) text += " " + *error.path;
  if (error.path2) text += " " + *error.path2;
  if (!error.detail.empty()) {
    text += ": " + error.detail;
  } else if (error.code) {
    text += ": " + system_message(*error.code);
  }
  return text;
}

std::string tidySystemMessage(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  return std::string(raw);
}

std::string unknownErrorText(std::uint32_t code) { return "winapi error #" + std::to_string(code); }

}  // namespace updater
