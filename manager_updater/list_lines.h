// The lines of a path list file: one entry per line feed, a carriage return just before a line feed
// (or at the very end) dropped, no empty entry after a final line feed, at most 65,535 bytes a
// line.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr size_t kMaxListLineBytes = 65535;
inline constexpr size_t kListBufferBytes = kMaxListLineBytes + 1;

struct ListLines {
  enum class Outcome { kComplete, kLineTooLong, kReadFailed };
  Outcome outcome = Outcome::kComplete;
  std::vector<std::string> entries;  // the entries read before the outcome
};

// Reads into the span it is given and returns the number of bytes read: 0 at the end of the file,
// a negative number when reading failed.
using ReadChunk = std::function<long long(std::span<char>)>;

// Splits what `read` delivers into entries through one buffer that grows as a line needs, up to
// kListBufferBytes.
ListLines readListLines(const ReadChunk& read);

inline constexpr std::string_view kLineTooLongText = "line too long (over 65535 bytes)";

}  // namespace updater
