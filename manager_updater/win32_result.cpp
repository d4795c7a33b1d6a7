/*
 * Builds the launcher's failed results from an operation, its path or paths and a Windows error
 * number, and words errors through platform::systemMessage.
 */
#include "win32_result.h"

namespace updater::win32 {

Status failure(std::string_view op, std::string_view path, std::uint32_t code) {
  return std::unexpected(systemError(std::string(op), std::string(path), code));
}

Status renameFailure(std::string_view from, std::string_view to, std::uint32_t code) {
  return std::unexpected(renameError(std::string(from), std::string(to), code));
}

std::string text(const Error& error) { return errorText(error, platform::systemMessage); }

}  // namespace updater::win32
