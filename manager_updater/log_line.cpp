/*
 * Forms log lines from a fixed-width time prefix and a message, either in a reusable string or in
 * a caller's span. Both ways share one prefix writer that checks no bounds, so each makes sure of
 * the room before calling it.
 */
#include "log_line.h"

#include <algorithm>

namespace updater {
namespace {

// Writes `value` as `width` digits, zero-padded, and returns where the writing ended.
char* writeDigits(int value, int width, char* out) {
  // Fills from the right: 7 at width 2 gives "07", and digits beyond the width are dropped from
  // the left.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

void writePrefix(const LocalTime& t, char* out) {
  out = writeDigits(t.year, 4, out);
  *out++ = '/';
  out = writeDigits(t.month, 2, out);
  *out++ = '/';
  out = writeDigits(t.day, 2, out);
  *out++ = ' ';
  out = writeDigits(t.hour, 2, out);
  *out++ = ':';
  out = writeDigits(t.minute, 2, out);
  *out++ = ':';
  out = writeDigits(t.second, 2, out);
  *out = ' ';
}

}  // namespace

void joinOperands(std::span<const std::string_view> operands, std::string& message) {
  message.clear();
  for (size_t i = 0; i < operands.size(); ++i) {
    if (i > 0) message += ' ';
    message += operands[i];
  }
  message += '\n';
}

void formLine(const LocalTime& time, std::string_view message, std::string& line) {
  line.resize(kLogPrefixLength);
  writePrefix(time, line.data());
  line += message;
  if (line.back() != '\n') line += '\n';
}

size_t formLineInto(const LocalTime& time, std::string_view message, std::span<char> out) {
  if (out.size() < kLogPrefixLength + 1) return 0;
  writePrefix(time, out.data());
  // One byte stays free for the line feed: a 32-byte span keeps at most 11 message bytes.
  const size_t kept = std::min(message.size(), out.size() - kLogPrefixLength - 1);
  std::copy_n(message.data(), kept, out.data() + kLogPrefixLength);
  size_t length = kLogPrefixLength + kept;
  if (out[length - 1] != '\n') out[length++] = '\n';
  return length;
}

}  // namespace updater
