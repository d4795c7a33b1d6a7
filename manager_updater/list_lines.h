// The lines of a path list file: one entry per line feed, a carriage return just before a line feed
// (or at the very end) dropped, no empty entry after a final line feed, at most 65,535 bytes a
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr size_t kMaxListLineBytes = 65535;
inline constexpr size_t kListBufferBytes = kMaxListLineBytes + 1;
// The most the reader reserves for entries ahead of what it has read.
inline constexpr size_t kMaxBytesReservedAhead = size_t{64} << 20;

// Entries kept in one block, their bytes back to back with the end of each beside them: a list
// of many short paths costs little more memory than the file it came from.
class EntryList {
 public:
  class const_iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const EntryList* list, size_t index) : list_(list), index_(index) {}
    std::string_view operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const EntryList* list_ = nullptr;
    size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  // Room for this many bytes of entries, so the block is not copied as it grows.
  void reserveBytes(size_t bytes) { bytes_.reserve(bytes); }
  size_t reservedBytes() const { return bytes_.capacity(); }
  // False, and nothing appended, when the block would pass what an end position can hold.
  [[nodiscard]] bool append(std::string_view entry);

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t index) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  std::vector<std::string> strings() const { return {begin(), end()}; }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

struct ListLines {
  enum class Outcome { kComplete, kLineTooLong, kListTooLarge, kReadFailed };
  Outcome outcome = Outcome::kComplete;
  EntryList entries;  // the entries read before the outcome
};

// Reads into the span it is given and returns the number of bytes read: 0 at the end of the file,
// a negative number when reading failed.
using ReadChunk = std::function<long long(std::span<char>)>;

// Splits what `read` delivers into entries through one buffer that grows as a line needs, up to
// kListBufferBytes. `expected_bytes`, the file's size when known, sizes the entries' block.
ListLines readListLines(const ReadChunk& read, size_t expected_bytes = 0);

inline constexpr std::string_view kLineTooLongText = "line too long (over 65535 bytes)";
inline constexpr std::string_view kListTooLargeText = "list too large (over 4 GiB of entries)";

}  // namespace updater
