/*
 * Turns a raw command line into words, reads the switches from those words, and quotes a single
 * word so that splitting restores it. The switch reader expects the splitter's output, program
 * name first, and takes that name for the usage text. One table of switches drives both the
 * parsing and the usage. Nothing here prints or ends the process: help and errors come back as an
 * outcome, a text and an exit status for the caller to act on.
 */
#include "command_line.h"

#include <array>
#include <optional>

#include "error.h"

namespace updater {
namespace {

struct SwitchInfo {
  std::string_view name;
  std::string_view usage;
  // The member to set, so that a new row in the table is parsed and listed in the usage without
  // another branch.
  bool Switches::*flag;
};

// In name order, as the usage lists them.
constexpr std::array<SwitchInfo, 2> kSwitches{{
    {"downgrade", "Do downgrade", &Switches::downgrade_flag},
    {"update", "Do update", &Switches::update_flag},
}};

// Only these exact spellings count: "yes", "tRUE" and the empty value of "-update=" give nullopt,
// which the caller reports as malformed.
std::optional<bool> parseTruth(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

void appendBackslashes(std::string& word, size_t count) { word.append(count, '\\'); }

// Starts from a fresh result, so switches read before the bad word are dropped and both flags stay
// false.
SwitchParse malformed(std::string message, std::string_view program_name) {
  SwitchParse result;
  result.outcome = SwitchParse::Outcome::kMalformed;
  result.exit_status = 2;
  result.diagnostics = std::move(message) + "\n" + usageText(program_name);
  return result;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view command_line) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = command_line.size();
  while (i < n) {
    if (command_line[i] == ' ' || command_line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    bool in_quote = false;
    // Backslashes are held back until the next character shows whether they precede a quote; only
    // then do they halve.
    size_t backslashes = 0;
    for (; i < n; ++i) {
      const char c = command_line[i];
      if ((c == ' ' || c == '\t') && !in_quote) break;
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Three backslashes and a quote give one backslash here and, as three is odd, a literal
        // quote below.
        appendBackslashes(word, backslashes / 2);
        if (backslashes % 2 == 0) {
          if (in_quote && i + 1 < n && command_line[i + 1] == '"') {
            word += '"';
            // Skips the second quote of the pair; the flip below then ends the quoted part, so
            // "a""b c" splits into a"b and c.
            ++i;
          }
          in_quote = !in_quote;
        } else {
          word += '"';
        }
        backslashes = 0;
        continue;
      }
      appendBackslashes(word, backslashes);
      backslashes = 0;
      word += c;
    }
    // Backslashes at the end of a word have no quote after them and stay as they are.
    appendBackslashes(word, backslashes);
    words.push_back(std::move(word));
  }
  return words;
}

SwitchParse parseSwitches(const std::vector<std::string>& words) {
  const std::string program_name = words.empty() ? std::string() : words.front();
  SwitchParse result;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The first word that is no switch, a lone "-" included, ends the reading; later words are
    // ignored.
    if (word.size() < 2 || word[0] != '-') break;
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) break;  // "--" ends the switches
    }
    std::string_view name = std::string_view(word).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + word, program_name);
    }
    std::optional<std::string_view> value;
    if (const size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const SwitchInfo* known = nullptr;
    for (const SwitchInfo& info : kSwitches) {
      if (info.name == name) known = &info;
    }
    if (known == nullptr) {
      if (name == "help" || name == "h") {
        result.outcome = SwitchParse::Outcome::kHelp;
        result.exit_status = 0;
        result.diagnostics = usageText(program_name);
        return result;
      }
      return malformed("flag provided but not defined: -" + std::string(name), program_name);
    }
    // A bare switch means true. An empty result therefore implies a value was given, which makes
    // reading it in the message below valid.
    std::optional<bool> truth = value ? parseTruth(*value) : true;
    if (!truth) {
      return malformed("invalid boolean value " + quoteForMessage(*value) + " for -" +
                           std::string(name) + ": parse error",
                       program_name);
    }
    // A repeated switch overwrites the earlier one: "-update -update=false" leaves it false.
    result.switches.*(known->flag) = *truth;
  }
  return result;
}

std::string usageText(std::string_view program_name) {
  std::string usage = "Usage of " + std::string(program_name) + ":\n";
  for (const SwitchInfo& info : kSwitches) {
    usage += "  -" + std::string(info.name) + "\n    \t" + std::string(info.usage) + "\n";
  }
  return usage;
}

std::u16string quoteCommandWord(std::u16string_view word) {
  const bool needs_quotes = word.empty() || word.find_first_of(u" \t") != std::u16string_view::npos;
  std::u16string quoted;
  if (needs_quotes) quoted += u'"';
  size_t backslashes = 0;
  for (const char16_t c : word) {
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      // One backslash before a quote becomes three, which the splitter reads as one backslash and
      // a literal quote.
      quoted.append(backslashes + 1, u'\\');  // doubles those already written, escapes the quote
      backslashes = 0;
      quoted += c;
      continue;
    } else {
      backslashes = 0;
    }
    quoted += c;
  }
  if (needs_quotes) {
    quoted.append(backslashes, u'\\');  // the closing quote must stay a quote
    quoted += u'"';
  }
  return quoted;
}

}  // namespace updater
