// The launcher's command line under arbitrary bytes: the input is the whole command line, split
// into words and read for switches as the launcher does at its start.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "error.h"
#include "fuzz_check.h"

using fuzz::require;
using updater::SwitchParse;

namespace {

using Words = std::vector<std::string>;
using Outcome = SwitchParse::Outcome;

// The runs of bytes between blanks and tabs: the words of a command line that holds no quote.
Words blankSeparated(std::string_view line) {
  Words words;
  size_t i = 0;
  while (i < line.size()) {
    const size_t start = line.find_first_not_of(" \t", i);
    // Blanks at the end leave no empty word: for " a\tb " the words end at 2 and 4, and the search
    // from 4 finds nothing more.
    if (start == std::string_view::npos) break;
    // The last word may run to the end of the line, where find_first_of gives npos; the minimum
    // turns that into the line's size.
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.emplace_back(line.substr(start, end - start));
    i = end;
  }
  return words;
}

// The words written out again as one command line, with the quoting the manager's own command line
// gets. Each byte travels in one UTF-16 unit, so any byte string goes through unchanged.
std::string commandLineOf(const Words& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    std::u16string wide;
    // The step through unsigned char keeps byte 0xE9 at unit 0x00E9; where char is signed, a
    // direct cast would give 0xFFE9.
    for (const char c : words[i]) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    // The gap is one blank before odd words and blank, tab, blank before even ones, so a run of
    // mixed separators has to split like a single one.
    if (i > 0) line += i % 2 ? " " : " \t ";
    for (const char16_t unit : updater::quoteCommandWord(wide)) line += static_cast<char>(unit);
  }
  return line;
}

void checkSplit(std::string_view line, const Words& words) {
  const bool quoted = line.find('"') != std::string_view::npos;
  // A quote can keep blanks inside a word, so the plain split is a valid model only for lines
  // without one.
  if (!quoted) {
    require(words == blankSeparated(line),
            "without a quote, the words are the runs between blanks and tabs");
  }
  for (const std::string& word : words) {
    require(quoted || word.find_first_of(" \t") == std::string::npos,
            "a word holds a blank or a tab only when the command line has a quote");
  }
  // This holds for quoted lines too: words that are empty or hold blanks, tabs or quotes must
  // survive being quoted and split again.
  require(updater::splitCommandLine(commandLineOf(words)) == words,
          "the words, quoted and joined again, split into the same words");
}

// What a single word after the program's name tells the switch reader.
struct Reading {
  enum Kind { kSwitch, kEnd, kHelp, kUndefined, kBadValue, kBadSyntax };
  Kind kind = kEnd;
  // Both views point into the word given to readWord, so a Reading must not outlive that word.
  std::string_view name;   // without its dashes and its value
  std::string_view value;  // what follows "="
  bool truth = true;
};

std::optional<bool> truthOf(std::string_view value) {
  static constexpr std::pair<std::string_view, bool> kTruths[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [text, truth] : kTruths) {
    if (text == value) return truth;
  }
  return std::nullopt;
}

Reading readWord(std::string_view word) {
  Reading reading;
  // "--" needs its own test, as it is long enough to pass for a switch. The size test comes before
  // front(), which must not be called on an empty word. A lone "-" also ends the reading.
  if (word == "--" || word.size() < 2 || word.front() != '-') return reading;
  const std::string_view after_dashes = word.substr(word.starts_with("--") ? 2 : 1);
  // One or two dashes mean the same, but a third is an error: "---x" leaves "-x" here. "-=1" has
  // no name and fails as well.
  if (after_dashes.empty() || after_dashes.front() == '-' || after_dashes.front() == '=') {
    reading.kind = Reading::kBadSyntax;
    return reading;
  }
  // Only the first "=" separates, so "-update=a=b" has the value "a=b". Without one, equals is
  // npos and the name is all that follows the dashes.
  const size_t equals = after_dashes.find('=');
  reading.name = after_dashes.substr(0, equals);
  // Help is settled before any value is looked at, so "-h=0" still asks for help.
  if (reading.name == "h" || reading.name == "help") {
    reading.kind = Reading::kHelp;
  } else if (reading.name != "update" && reading.name != "downgrade") {
    reading.kind = Reading::kUndefined;
  } else if (equals == std::string_view::npos) {
    reading.kind = Reading::kSwitch;
  } else {
    reading.value = after_dashes.substr(equals + 1);
    const std::optional<bool> truth = truthOf(reading.value);
    // "-update=" ends here as a bad value, because its empty text matches no entry of the table.
    reading.kind = truth ? Reading::kSwitch : Reading::kBadValue;
    reading.truth = truth.value_or(false);
  }
  return reading;
}

// The parse the launcher must arrive at, word by word: a switch sets its flag (the last one
// counts), the first word that is no switch ends the reading, help or an error ends the run.
SwitchParse expectedParse(const Words& words) {
  const std::string usage = updater::usageText(words.empty() ? "" : words.front());
  SwitchParse expected;
  // Word 0 is the program's name and is never read as a switch; with no words at all the loop does
  // not run.
  for (size_t i = 1; i < words.size(); ++i) {
    const Reading reading = readWord(words[i]);
    std::string message;
    switch (reading.kind) {
      case Reading::kEnd:
        // The flags set so far stand and later words go unread: in "p -update x -h" the -h has no
        // effect.
        return expected;
      case Reading::kSwitch:
        (reading.name == "update" ? expected.switches.update_flag
                                  : expected.switches.downgrade_flag) = reading.truth;
        // A switch goes on to the next word, while the error cases break out of the switch to the
        // shared return below it.
        continue;
      case Reading::kHelp:
        // Flags set by earlier words are dropped, here and for errors.
        return {Outcome::kHelp, {}, usage, 0};
      case Reading::kUndefined:
        message = "flag provided but not defined: -" + std::string(reading.name);
        break;
      case Reading::kBadValue:
        message = "invalid boolean value " + updater::quoteForMessage(reading.value) + " for -" +
                  std::string(reading.name) + ": parse error";
        break;
      case Reading::kBadSyntax:
        message = "bad flag syntax: " + words[i];
        break;
    }
    return {Outcome::kMalformed, {}, message + "\n" + usage, 2};
  }
  return expected;
}

void checkParse(const Words& words, const SwitchParse& parsed) {
  switch (parsed.outcome) {
    case Outcome::kParsed:
      require(parsed.exit_status == 0 && parsed.diagnostics.empty(),
              "a parsed command line carries no status of its own and prints nothing");
      break;
    case Outcome::kHelp:
      require(parsed.exit_status == 0, "help ends with status 0");
      break;
    case Outcome::kMalformed:
      require(parsed.exit_status == 2, "a malformed command line ends with status 2");
      break;
    default:
      require(false, "the parse ends as parsed, help or malformed");
  }
  // The usage is the whole text for help and the tail for errors, so one ends_with test covers
  // both.
  if (parsed.outcome != Outcome::kParsed) {
    const std::string usage = updater::usageText(words.empty() ? "" : words.front());
    require(parsed.diagnostics.ends_with(usage), "help and errors print the usage");
  }
  const SwitchParse expected = expectedParse(words);
  require(parsed.outcome == expected.outcome && parsed.exit_status == expected.exit_status,
          "the outcome is the one the words call for");
  require(parsed.diagnostics == expected.diagnostics,
          "the message is about the first word that is wrong, followed by the usage");
  // Flags are compared only after a successful parse; for help and errors the expected ones are
  // mere defaults.
  if (parsed.outcome == Outcome::kParsed) {
    require(parsed.switches.update_flag == expected.switches.update_flag &&
                parsed.switches.downgrade_flag == expected.switches.downgrade_flag,
            "each switch has the value its last occurrence gives");
  }
}

// Reads back a text that quoteForMessage produced; nothing when it is not such a text.
std::optional<std::string> unquote(std::string_view quoted) {
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  // Pairs: the character after the backslash, then the byte it stands for. The search below moves
  // in steps of two, so it lands exactly on the size when nothing matches.
  static constexpr std::string_view kEscapes = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    // A quote inside the text must come with a backslash, which the code below consumes together
    // with it.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == quoted.size()) return std::nullopt;
    if (quoted[i] == 'x') {
      unsigned byte = 0;
      const char* digits = quoted.data() + i + 1;
      const char* end = quoted.data() + std::min(i + 3, quoted.size());
      // Exactly two hex digits must follow the x. The length test is needed as well, because a
      // text cut off after one digit or none also leaves ptr equal to end.
      if (std::from_chars(digits, end, byte, 16).ptr != end || end - digits != 2)
        return std::nullopt;
      text += static_cast<char>(byte);
      // This moves to the second digit, and the loop's own increment then steps past it.
      i += 2;
      continue;
    }
    size_t escape = 0;
    while (escape < kEscapes.size() && kEscapes[escape] != quoted[i]) escape += 2;
    if (escape == kEscapes.size()) return std::nullopt;
    text += kEscapes[escape + 1];
  }
  return text;
}

void checkQuotedValue(std::string_view value) {
  const std::string quoted = updater::quoteForMessage(value);
  for (const char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7F, "a quoted value holds no control character");
  }
  // When unquote gives nothing, the comparison with a string is false, so an unreadable text fails
  // here too.
  require(unquote(quoted) == std::string(value), "a quoted value reads back as the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const Words words = updater::splitCommandLine(line);
  checkSplit(line, words);
  checkParse(words, updater::parseSwitches(words));
  // The raw input also serves as a value, so quoting is tried on any bytes, not only on those that
  // happen to follow "-update=".
  checkQuotedValue(line);
  return 0;
}
