/*
 * Follows a program's headers in memory from the DOS header to the section table and compares the
 * furthest byte that they claim with the file's size. A separate test sorts the error numbers of a
 * failed start.
 */
#include "launcher_image.h"

#include <algorithm>

namespace update_client {
namespace {

constexpr std::size_t kNewHeaderOffset = 0x3c;  // where the DOS header keeps the PE header's place
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionSize = 40;

// Puts the low byte last into the value: bytes 34 12 give 0x1234. It checks no bounds, so callers
// must first make sure that at + width lies within `bytes`.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}

}  // namespace

bool isWholeProgram(std::string_view head, std::uint64_t file_size) {
  if (head.size() < kNewHeaderOffset + 4 || !head.starts_with("MZ")) return false;
  const std::uint64_t pe = little(head, kNewHeaderOffset, 4);
  // Also covers the reads at pe + 6 and pe + 20 below. The 32-bit field is widened, so the sum
  // cannot wrap.
  if (pe + 4 + kFileHeaderSize > head.size()) return false;
  if (head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
  const std::uint64_t sections = little(head, pe + 6, 2);
  const std::uint64_t optional_size = little(head, pe + 20, 2);
  const std::uint64_t table = pe + 4 + kFileHeaderSize + optional_size;
  if (sections == 0 || table + sections * kSectionSize > head.size()) return false;
  std::uint64_t end = table + sections * kSectionSize;
  for (std::uint64_t i = 0; i < sections; ++i) {
    const std::size_t section = table + i * kSectionSize;
    const std::uint64_t raw_size = little(head, section + 16, 4);
    const std::uint64_t raw_at = little(head, section + 20, 4);
    // A section without bytes in the file, such as zeroed data, claims no place in it.
    if (raw_size != 0) end = std::max(end, raw_at + raw_size);
  }
  return end <= file_size;
}

bool isNotAProgram(std::uint32_t start_error) {
  constexpr std::uint32_t kBadExeFormat = 193;
  constexpr std::uint32_t kInvalidExeSignature = 191;
  constexpr std::uint32_t kExeMachineTypeMismatch = 216;
  constexpr std::uint32_t kFileInvalid = 1006;
  return start_error == kBadExeFormat || start_error == kInvalidExeSignature ||
         start_error == kExeMachineTypeMismatch || start_error == kFileInvalid;
}

}  // namespace update_client
