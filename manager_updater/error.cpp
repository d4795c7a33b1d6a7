/*
 * Builds Error values and joins them into text. The makers fill different fields: one path and a
 * code, two paths and a code, or one path and a fixed detail. errorText skips the fields that are
 * unset and asks the lookup for a message only when there is no detail.
 */
#include "error.h"

#include <cstdio>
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
  // A detail wins over a code; with neither, the text ends after the paths, without a colon.
  if (!error.detail.empty()) {
    text += ": " + error.detail;
  } else if (error.code) {
    text += ": " + system_message(*error.code);
  }
  return text;
}

std::string quoteForMessage(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\a':
        quoted += "\\a";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\v':
        quoted += "\\v";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // Four characters and the terminator: 0x1F becomes \x1f.
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace updater
