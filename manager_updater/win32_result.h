// The launcher's results of system calls: a value, or the error value beside it (operation, path,
// Windows error number) whose text is formed with the system's message when it is written. With
// the platform layer's calls that the launcher's files make.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"
#include "handle.h"
#include "system_path.h"
#include "text.h"
#include "windows_api.h"

namespace updater::win32 {

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A failed Status with a system error or a rename's, formed out of line, so that each failure path
// of an operation costs a call rather than the error's construction.
[[nodiscard]] Status failure(std::string_view op, std::string_view path, std::uint32_t code);
[[nodiscard]] Status renameFailure(std::string_view from, std::string_view to, std::uint32_t code);

// The error's text as a log line shows it.
std::string text(const Error& error);

}  // namespace updater::win32
