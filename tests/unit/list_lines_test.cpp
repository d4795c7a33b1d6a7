#include "list_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace updater {
namespace {

using Entries = std::vector<std::string>;

constexpr size_t kWhole = std::numeric_limits<size_t>::max();
const std::vector<size_t> kChunkSizes = {1, 2, 3, 7, 4095, 4096, 4097, 65535, 65536, kWhole};

// A list file delivered at most `chunk` bytes a read, optionally failing once its data is out.
// It checks that the reader's buffer, the unfinished line it already holds plus the span it asks
// to be filled, never goes beyond the limit.
class FakeListFile {
 public:
  FakeListFile(std::string data, size_t chunk, bool fail_at_end = false)
      : data_(std::move(data)), chunk_(chunk), fail_at_end_(fail_at_end) {}

  ListLines read() {
    return readListLines([this](std::span<char> into) { return deliver(into); });
  }

 private:
  long long deliver(std::span<char> into) {
    EXPECT_FALSE(into.empty()) << "an empty span would read as the end of the file";
    EXPECT_LE(unfinished_ + into.size(), kListBufferBytes) << "at offset " << offset_;
    if (offset_ == data_.size()) return fail_at_end_ ? -1 : 0;
    const size_t count = std::min({chunk_, into.size(), data_.size() - offset_});
    std::memcpy(into.data(), data_.data() + offset_, count);
    for (size_t i = offset_; i < offset_ + count; ++i) {
      unfinished_ = data_[i] == '\n' ? 0 : unfinished_ + 1;
    }
    offset_ += count;
    return static_cast<long long>(count);
  }

  std::string data_;
  size_t chunk_;
  bool fail_at_end_;
  size_t offset_ = 0;
  size_t unfinished_ = 0;  // bytes delivered since the last line feed
};

// Long entries shown by their length and first bytes, so that a failure stays readable.
std::string summary(const Entries& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    text += entry.size() <= 20 ? testing::PrintToString(entry)
                               : std::to_string(entry.size()) + " bytes " +
                                     testing::PrintToString(entry.substr(0, 8)) + "...";
    text += "; ";
  }
  return text;
}

struct SplitCase {
  std::string data;
  Entries entries;
};

// Lines end at a line feed; one carriage return before it or at the very end is dropped.
TEST(ReadListLines, SplitsLinesAndDropsOneCarriageReturn) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"\r", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\r", {"a"}},
      {"a\r\r", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\ra\n", {"\ra"}},
      {"a\r\rb", {"a\r\rb"}},
      {" a \t\n\tb ", {" a \t", "\tb "}},
      {"dup\nother\ndup\n", {"dup", "other", "dup"}},
      {"\xEF\xBB\xBF"
       "first\nsecond",
       {"\xEF\xBB\xBF"
        "first",
        "second"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    const ListLines lines = FakeListFile(c.data, kWhole).read();
    EXPECT_EQ(lines.outcome, ListLines::Outcome::kComplete);
    EXPECT_EQ(lines.entries.strings(), c.entries);
  }
}

// However the file arrives in reads, long lines and lines across reads split the same way.
TEST(ReadListLines, GivesTheSameEntriesWhateverTheReadSize) {
  const Entries entries = {"short",
                           std::string(5000, 'x'),
                           "",
                           std::string(kMaxListLineBytes, 'y'),
                           "cr\rinside",
                           std::string(kMaxListLineBytes - 1, 'z'),
                           std::string(4095, 'w'),
                           "last"};
  std::string data;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) data += i % 2 == 1 ? "\r\n" : "\n";
    data += entries[i];
  }
  for (size_t chunk : kChunkSizes) {
    SCOPED_TRACE(chunk);
    const ListLines lines = FakeListFile(data, chunk).read();
    EXPECT_EQ(lines.outcome, ListLines::Outcome::kComplete);
    EXPECT_TRUE(lines.entries.strings() == entries) << summary(lines.entries.strings());
  }
}

struct LimitCase {
  std::string name;
  std::string tail;  // what follows "a\r\nb\n" in the file
  ListLines::Outcome outcome;
  Entries entries;
};

// A line may hold 65,535 bytes, a dropped carriage return counted; a longer line stops the
// reading with the entries before it kept, with or without a line feed after it.
TEST(ReadListLines, EnforcesTheLineLengthLimit) {
  using enum ListLines::Outcome;
  const std::string longest(kMaxListLineBytes, 'p');
  const std::string shorter = longest.substr(1);
  const std::vector<LimitCase> cases = {
      {"65535 bytes, LF", longest + "\nafter\n", kComplete, {"a", "b", longest, "after"}},
      {"65535 bytes at the end", longest, kComplete, {"a", "b", longest}},
      {"65534 bytes, CR LF", shorter + "\r\nafter", kComplete, {"a", "b", shorter, "after"}},
      {"65534 bytes, CR at the end", shorter + "\r", kComplete, {"a", "b", shorter}},
      {"65535 bytes, CR LF", longest + "\r\nafter", kLineTooLong, {"a", "b"}},
      {"65535 bytes, CR at the end", longest + "\r", kLineTooLong, {"a", "b"}},
      {"65536 bytes, LF", longest + "p\nafter\n", kLineTooLong, {"a", "b"}},
      {"65536 bytes at the end", longest + "p", kLineTooLong, {"a", "b"}},
      {"200000 bytes at the end", std::string(200000, 'q'), kLineTooLong, {"a", "b"}},
  };
  for (const LimitCase& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{1000}, size_t{4096}, kWhole}) {
      SCOPED_TRACE(c.name + ", reads of " + std::to_string(chunk));
      const ListLines lines = FakeListFile("a\r\nb\n" + c.tail, chunk).read();
      EXPECT_EQ(lines.outcome, c.outcome);
      EXPECT_TRUE(lines.entries.strings() == c.entries) << summary(lines.entries.strings());
    }
  }
}

// A read that fails ends the reading with the entries read before it.
TEST(ReadListLines, ReadFailureKeepsTheEntriesReadSoFar) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"a\r\nb\n", {"a", "b"}},
      {std::string(5000, 'n') + "\nc\n", {std::string(5000, 'n'), "c"}},
  };
  for (const SplitCase& c : cases) {
    for (size_t chunk : {size_t{1}, kWhole}) {
      SCOPED_TRACE(c.data.substr(0, 10) + ", reads of " + std::to_string(chunk));
      const ListLines lines = FakeListFile(c.data, chunk, /*fail_at_end=*/true).read();
      EXPECT_EQ(lines.outcome, ListLines::Outcome::kReadFailed);
      EXPECT_TRUE(lines.entries.strings() == c.entries) << summary(lines.entries.strings());
    }
  }
}

// The file's size only sizes the entries' block up to a bound: a list that claims a terabyte (a
// sparse file, say) costs no memory before its lines are read, and is still read whole.
TEST(ReadListLines, ReservesNoMoreThanTheBoundAhead) {
  for (const size_t claimed : {size_t{0}, size_t{100}, kMaxBytesReservedAhead + 1, size_t{1} << 40,
                               std::numeric_limits<size_t>::max() / 2}) {
    SCOPED_TRACE(claimed);
    std::string data = "a\nb\n";
    const ListLines lines = readListLines(
        [&](std::span<char> into) {
          const size_t count = std::min(into.size(), data.size());
          std::memcpy(into.data(), data.data(), count);
          data.erase(0, count);
          return static_cast<long long>(count);
        },
        claimed);
    EXPECT_EQ(lines.outcome, ListLines::Outcome::kComplete);
    EXPECT_TRUE(lines.entries.strings() == (Entries{"a", "b"}));
    EXPECT_LE(lines.entries.reservedBytes(), std::max(claimed == 0 ? 64 : claimed, size_t{64}));
    EXPECT_LE(lines.entries.reservedBytes(), kMaxBytesReservedAhead);
  }
}

}  // namespace
}  // namespace updater
