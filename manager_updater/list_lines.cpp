/*
 * Cuts the chunks a reader delivers into entries, holding only the current unfinished line in a
 * buffer and copying each finished line into the entries' shared block. Each pass makes room if
 * the buffer is full, reads behind the leftover bytes, cuts at line feeds and moves the rest to
 * the front. A failure ends the reading and leaves the entries gathered so far in the result.
 */
#include "list_lines.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace updater {
namespace {

bool appendEntry(EntryList& entries, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return entries.append(line);
}

}  // namespace

bool EntryList::append(std::string_view entry) {
  if (bytes_.size() + entry.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  bytes_ += entry;
  ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  return true;
}

std::string_view EntryList::operator[](size_t index) const {
  // An entry starts where the one before it ends: after "ab" and "cde" the ends are 2 and 5, so
  // entry 1 is the 3 bytes from 2.
  const size_t start = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(bytes_).substr(start, ends_[index] - start);
}

ListLines readListLines(const ReadChunk& read, size_t expected_bytes) {
  ListLines result;
  // The size is a hint: a huge or sparse file must not take memory before its lines are read.
  result.entries.reserveBytes(std::min(expected_bytes, kMaxBytesReservedAhead));
  size_t capacity = 4096;
  auto buffer = std::make_unique<char[]>(capacity);
  size_t filled = 0;  // bytes of the current, unfinished line at the buffer's start
  for (;;) {
    // A full buffer holds no line feed, and reading into an empty span could pass for the end of
    // the file, so it grows first.
    if (filled == capacity) {
      if (capacity == kListBufferBytes) {
        result.outcome = ListLines::Outcome::kLineTooLong;
        return result;
      }
      const size_t grown = std::min(capacity * 2, kListBufferBytes);
      auto larger = std::make_unique<char[]>(grown);
      std::memcpy(larger.get(), buffer.get(), filled);
      buffer = std::move(larger);
      capacity = grown;
    }
    const long long got = read(std::span<char>(buffer.get() + filled, capacity - filled));
    if (got < 0) {
      result.outcome = ListLines::Outcome::kReadFailed;
      return result;
    }
    if (got == 0) break;
    const size_t scan_from = filled;
    filled += static_cast<size_t>(got);
    size_t line_start = 0;
    for (size_t i = scan_from; i < filled; ++i) {
      if (buffer[i] != '\n') continue;
      if (!appendEntry(result.entries,
                       std::string_view(buffer.get() + line_start, i - line_start))) {
        result.outcome = ListLines::Outcome::kListTooLarge;
        return result;
      }
      line_start = i + 1;
    }
    if (line_start > 0) {
      std::memmove(buffer.get(), buffer.get() + line_start, filled - line_start);
      filled -= line_start;
    }
  }
  // A last line without a line feed is still here; after a final line feed nothing is left.
  if (filled > 0 && !appendEntry(result.entries, std::string_view(buffer.get(), filled))) {
    result.outcome = ListLines::Outcome::kListTooLarge;
  }
  return result;
}

}  // namespace updater
