// The form of the run log's lines: "YYYY/MM/DD hh:mm:ss " and the message, one line feed at the
// end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::string logPrefix(const LocalTime& time);

// The operands joined by single spaces, then a line feed. Labels end in ": ", so a labelled line
// shows two spaces before its value.
std::string joinOperands(const std::vector<std::string_view>& operands);

// Prefix and message, with a line feed added unless the message already ends with one.
std::string completeLine(const LocalTime& time, std::string_view message);

}  // namespace updater
