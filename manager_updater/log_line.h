// The form of the run log's lines: "YYYY/MM/DD hh:mm:ss " and the message, one line feed at the
// end.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace updater {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

inline constexpr size_t kLogPrefixLength = 20;  // "YYYY/MM/DD hh:mm:ss "

// The operands joined by single spaces, then a line feed, into `message`. Labels end in ": ", so a
// labelled line shows two spaces before its value.
void joinOperands(std::span<const std::string_view> operands, std::string& message);

// Prefix and message into `line`, with a line feed added unless the message already ends with
// one. The strings' storage is reused, so a run's lines cost no allocation once it has grown.
void formLine(const LocalTime& time, std::string_view message, std::string& line);

// The same into fixed storage, without allocating, for the endings where memory may be gone. A
// message too long for `out` is cut short, and the line still ends with a line feed. Returns the
// line's length.
size_t formLineInto(const LocalTime& time, std::string_view message, std::span<char> out);

}  // namespace updater
