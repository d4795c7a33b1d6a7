// The classic length limit of Windows paths and the extended form that lifts it, as text alone:
// no windows.h, unit-tested on every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Paths whose full form has at least this many characters go to the system in extended form.
inline constexpr std::size_t kClassicPathLimit = 248;

// Whether a path may reach the classic length limit once made full, when the working folder's
// full form has `folder_length` characters and the path itself `path_length` (in UTF-16 units).
// Paths that are not plainly relative (rooted, or with a drive) always may.
bool mayReachClassicLimit(std::string_view path, std::size_t path_length,
                          std::size_t folder_length);

// A full Windows path in the form that lifts the classic length limit: "\\?\C:\..." or
// "\\?\UNC\server\share\..." for a network path. Paths already in that form stay as they are.
std::u16string extendedLengthPath(std::u16string_view full_path);

// A path without its extended-form prefix: "\\?\UNC\server\..." gives "\\server\...".
std::wstring withoutExtendedPrefix(std::wstring path);

}  // namespace platform
