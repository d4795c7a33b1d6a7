// The SHA-256 by which the run record names a rollback's plan, from the system's BCrypt: a system
// DLL, so the launcher still imports nothing else.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// The SHA-256 of `bytes` (less than 4 GiB) in 64 lowercase hexadecimal digits; empty when the
// system cannot give it.
std::string sha256Hex(std::string_view bytes);

}  // namespace updater
