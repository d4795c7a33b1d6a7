// The launcher's command line: splitting it into words and reading its two switches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Splits a Windows command line into words. Blanks and tabs outside double quotes separate words;
// inside a quoted part two double quotes give one literal quote and end the part; 2n backslashes
// before a quote give n backslashes, 2n+1 give n and a literal quote. The program's name, the
// first word, is split by the same rule.
std::vector<std::string> splitCommandLine(std::string_view command_line);

struct Switches {
  bool update_flag = false;
  bool downgrade_flag = false;
};

struct SwitchParse {
  enum class Outcome { kParsed, kHelp, kMalformed };
  Outcome outcome = Outcome::kParsed;
  Switches switches;
  std::string diagnostics;  // for standard error: a message line and the usage, or the usage alone
  int exit_status = 0;      // the status to end with unless parsed: 0 for help, 2 when malformed
};

// Reads the switches from the words after the program's name.
SwitchParse parseSwitches(const std::vector<std::string>& words);

std::string usageText(std::string_view program_name);

// One command-line word that splits back into `word`: quoted only when it holds a blank or a tab
// (or is empty), with backslashes doubled where a quote follows them.
std::u16string quoteCommandWord(std::u16string_view word);

}  // namespace updater
