// Whether a file is a whole Windows program, from its first bytes and its size: the test that
// chooses between launcher.exe and launcher.exe.old before either is started. No windows.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace update_client {

// The most of a program's beginning that the test reads: its headers are in it.
inline constexpr std::size_t kProgramHeadSize = 64 * 1024;

// "MZ", the "PE" signature and the section table within `head` (the file's first bytes), and
// every section's bytes within `file_size`: an empty file, or one cut short while it was copied
// or moved, is not a program.
bool isWholeProgram(std::string_view head, std::uint64_t file_size);

// Whether CreateProcess refused a file as not a program of this system (ERROR_BAD_EXE_FORMAT and
// its kind), rather than for a reason that another file would meet as well.
bool isNotAProgram(std::uint32_t start_error);

}  // namespace update_client
