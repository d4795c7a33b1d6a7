// The list-file line splitter under arbitrary bytes, handed over in chunks of changing sizes.
//
// The first four bytes of an input steer the reading; the rest is the file.
//   byte 0  chunk sizes: 0 fills every buffer offered, other values pick a sequence of sizes
//   byte 1  bit 0: a run of 65,408 to 65,663 equal bytes is put into the file, so that lines
//                  around the 65,535-byte limit come up without huge inputs
//           bit 1: that run is carriage returns rather than letters
//           bit 2: reading fails part-way instead of reaching the end of the file
//   byte 2  the run's length above 65,408
//   byte 3  where the run goes and where reading fails, as a fraction of the file

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "list_lines.h"

using fuzz::require;
using updater::EntryList;
using updater::kListBufferBytes;
using updater::kMaxListLineBytes;
using updater::ListLines;

namespace {

constexpr size_t kNoFailure = std::string::npos;

struct ListFile {
  std::string bytes;
  size_t fail_at = kNoFailure;  // reading fails once this many bytes have been handed over
};

ListFile listFileOf(std::span<const uint8_t> input) {
  uint8_t steering[4] = {};
  const size_t header = std::min(input.size(), sizeof steering);
  std::copy_n(input.begin(), header, steering);
  ListFile file;
  file.bytes.assign(reinterpret_cast<const char*>(input.data()) + header, input.size() - header);
  const uint8_t flags = steering[1];
  const size_t place = steering[3];
  if (flags & 1) {
    const size_t run = kListBufferBytes - 128 + steering[2];
    file.bytes.insert(file.bytes.size() * place / 256, run, (flags & 2) ? '\r' : 'x');
  }
  if (flags & 4) file.fail_at = file.bytes.size() * place / 255;
  return file;
}

// How much each read hands over: everything that fits when `seed` is 0, else a mix of tiny, middle
// and whole reads drawn from `seed`.
class ChunkSizes {
 public:
  explicit ChunkSizes(uint8_t seed) : state_(seed ? 0x9E3779B9u * seed : 0) {}

  size_t next() {
    if (state_ == 0) return SIZE_MAX;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    switch (state_ % 4) {
      case 0:
        return 1 + state_ % 3;
      case 1:
        return 1 + (state_ >> 8) % 600;
      case 2:
        return 4096;
      default:
        return SIZE_MAX;
    }
  }

 private:
  uint32_t state_;
};

ListLines readInChunks(const ListFile& file, uint8_t seed) {
  ChunkSizes sizes(seed);
  size_t handed = 0;
  bool ended = false;
  const size_t stop = std::min(file.fail_at, file.bytes.size());
  return updater::readListLines([&](std::span<char> into) -> long long {
    require(!ended, "nothing is read after the end of the file or a failed read");
    require(!into.empty() && into.size() <= kListBufferBytes,
            "every read goes into a buffer of 1 to 65,536 bytes");
    if (handed == stop) {
      ended = true;
      return file.fail_at == kNoFailure ? 0 : -1;
    }
    const size_t count = std::min({into.size(), stop - handed, sizes.next()});
    std::memcpy(into.data(), file.bytes.data() + handed, count);
    handed += count;
    return static_cast<long long>(count);
  });
}

std::string_view withoutFinalCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// What reading must give for the bytes handed over before the end of the file or a failed read,
// taken from the whole text at once.
ListLines expectedLines(std::string_view handed, bool read_fails) {
  ListLines expected;
  size_t start = 0;
  for (;;) {
    const size_t feed = handed.find('\n', start);
    const size_t end = feed == std::string_view::npos ? handed.size() : feed;
    if (end - start > kMaxListLineBytes) {
      expected.outcome = ListLines::Outcome::kLineTooLong;
      return expected;
    }
    if (feed == std::string_view::npos) break;
    (void)expected.entries.append(withoutFinalCr(handed.substr(start, end - start)));
    start = feed + 1;
  }
  if (read_fails) {
    expected.outcome = ListLines::Outcome::kReadFailed;
  } else if (start < handed.size()) {
    (void)expected.entries.append(withoutFinalCr(handed.substr(start)));
  }
  return expected;
}

// The file less the bytes that reading drops: a carriage return just before each line feed, a final
// line feed, or a final carriage return when no line feed ends the file.
std::string withoutDroppedBytes(std::string_view file) {
  std::string kept;
  size_t start = 0;
  for (size_t found; (found = file.find("\r\n", start)) != std::string_view::npos;
       start = found + 1) {
    kept.append(file.substr(start, found - start));
  }
  kept.append(file.substr(start));
  if (kept.ends_with('\n') || file.ends_with('\r')) kept.pop_back();
  return kept;
}

bool hasLineOver(std::string_view file, size_t limit) {
  size_t start = 0;
  for (;;) {
    const size_t feed = file.find('\n', start);
    const size_t end = feed == std::string_view::npos ? file.size() : feed;
    if (end - start > limit) return true;
    if (feed == std::string_view::npos) return false;
    start = feed + 1;
  }
}

std::string joined(const EntryList& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += '\n';
    text += entries[i];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const ListFile file = listFileOf(input);
  const ListLines lines = readInChunks(file, input.empty() ? 0 : input[0]);

  for (const std::string_view entry : lines.entries) {
    require(entry.find('\n') == std::string_view::npos, "no entry holds a line feed");
  }

  const ListLines whole = readInChunks(file, 0);
  require(lines.outcome == whole.outcome && lines.entries.strings() == whole.entries.strings(),
          "the result does not depend on how the file arrives");

  const std::string_view handed = std::string_view(file.bytes).substr(0, file.fail_at);
  const ListLines expected = expectedLines(handed, file.fail_at != kNoFailure);
  require(lines.outcome == expected.outcome, "reading ends as the bytes call for");
  require(lines.entries.strings() == expected.entries.strings(),
          "the entries are the lines read before the end, each less a final carriage return");

  if (lines.outcome == ListLines::Outcome::kComplete) {
    size_t feeds = 0;
    for (size_t at = 0; (at = file.bytes.find('\n', at)) != std::string::npos; ++at) ++feeds;
    const bool open_last_line = !file.bytes.empty() && !file.bytes.ends_with('\n');
    require(lines.entries.size() == feeds + (open_last_line ? 1 : 0),
            "a complete file has one entry a line");
    require(joined(lines.entries) == withoutDroppedBytes(file.bytes),
            "the entries joined by line feeds give back the file less the dropped bytes");
  }
  if (lines.outcome == ListLines::Outcome::kLineTooLong) {
    require(hasLineOver(handed, kMaxListLineBytes),
            "a line is too long only when it really exceeds 65,535 bytes");
  }
  return 0;
}
