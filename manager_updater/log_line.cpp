#include "log_line.h"

#include <cstdio>

namespace updater {

std::string logPrefix(const LocalTime& t) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return prefix;
}

std::string joinOperands(const std::vector<std::string_view>& operands) {
  std::string message;
  bool first = true;
  for (std::string_view operand : operands) {
    if (!first) message += ' ';
    message += operand;
    first = false;
  }
  message += '\n';
  return message;
}

std::string completeLine(const LocalTime& time, std::string_view message) {
  std::string line = logPrefix(time);
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

}  // namespace updater
