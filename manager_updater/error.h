// Error values: what failed, on which path, and why; the text is formed only when it is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct Error {
  std::string op;                     // open, read, rename, mkdir, remove, fork/exec, exec:, ...
  std::optional<std::string> path;    // the path concerned, as the run named it
  std::optional<std::string> path2;   // a rename's destination
  std::optional<std::uint32_t> code;  // Windows error number
  std::string detail;                 // a fixed text that stands in place of the system message
};

// Maps a Windows error number to its message text.
using MessageLookup = std::function<std::string(std::uint32_t)>;

Error systemError(std::string op, std::string path, std::uint32_t code);
Error renameError(std::string from, std::string to, std::uint32_t code);
Error fixedError(std::string op, std::string path, std::string detail);

// "op path[ path2]: message", the message from the error number or the fixed detail.
std::string errorText(const Error& error, const MessageLookup& system_message);

// The text in double quotes with quotes, backslashes and control characters escaped, as error
// messages show a value.
std::string quoteForMessage(std::string_view text);

}  // namespace updater
