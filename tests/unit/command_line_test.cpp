#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table.h"
#include "utf.h"

namespace updater {
namespace {

using test::expectEachRow;

using Words = std::vector<std::string>;

constexpr std::string_view kUsage =
    "Usage of launcher.exe:\n"
    "  -downgrade\n"
    "    \tDo downgrade\n"
    "  -update\n"
    "    \tDo update\n";

// The command line splits into words by the Windows quoting and backslash rules.
TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
  const std::vector<test::Row<std::string_view, Words>> cases = {
      {"", {}},
      {" \t  ", {}},
      {"launcher.exe -update", {"launcher.exe", "-update"}},
      {"  a \t\tb  ", {"a", "b"}},
      {"a\nb\rc", {"a\nb\rc"}},
      {R"("a b" c)", {"a b", "c"}},
      {"\"a\tb\"", {"a\tb"}},
      {R"(a"b c"d e)", {"ab cd", "e"}},
      {R"("unclosed quote)", {"unclosed quote"}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"("")", {""}},
      // Two quotes inside a quoted part: one literal quote, and the quoted part ends.
      {R"("a""b c")", {"a\"b", "c"}},
      {R"(""")", {"\""}},
      {R"("""")", {"\""}},
      {R"(a""b)", {"ab"}},
      // 2n backslashes before a quote give n and the quote delimits; 2n+1 give n and a quote.
      {R"(a\"b)", {"a\"b"}},
      {R"(a\\"b c")", {"a\\b c"}},
      {R"(a\\\"b)", {"a\\\"b"}},
      {R"(a\\\\"b c")", {"a\\\\b c"}},
      {R"("a\\" b)", {"a\\", "b"}},
      {R"("a\"b" c)", {"a\"b", "c"}},
      // Backslashes not before a quote are literal, at the end of a word too.
      {R"(C:\dir\file a\\b c\\)", {"C:\\dir\\file", "a\\\\b", "c\\\\"}},
      // The program's name follows the same rules as every other word.
      {R"("C:\Program Files\Brox\launcher.exe" -update)",
       {"C:\\Program Files\\Brox\\launcher.exe", "-update"}},
      {R"("C:\a b\\" -update)", {"C:\\a b\\", "-update"}},
      {R"(C:\x\"y z" -update)", {"C:\\x\"y", "z -update"}},
  };
  expectEachRow(cases, splitCommandLine);
}

Words withProgram(Words switches) {
  switches.insert(switches.begin(), "launcher.exe");
  return switches;
}

struct ParsedCase {
  Words args;
  bool update_flag;
  bool downgrade_flag;
};

// Well-formed switches set the flags: dashes, truth values, repetition and where parsing stops.
TEST(ParseSwitches, SetsFlagsFromWellFormedSwitches) {
  const std::vector<ParsedCase> cases = {
      {{}, false, false},
      {{"-update"}, true, false},
      {{"--update"}, true, false},
      {{"-downgrade"}, false, true},
      {{"-update", "--downgrade"}, true, true},
      {{"-update=1"}, true, false},
      {{"-update=t"}, true, false},
      {{"-update=T"}, true, false},
      {{"-update=TRUE"}, true, false},
      {{"-update=true"}, true, false},
      {{"--update=True"}, true, false},
      {{"-update=0"}, false, false},
      {{"-update=f"}, false, false},
      {{"-update=F"}, false, false},
      {{"-update=FALSE"}, false, false},
      {{"-update=false"}, false, false},
      {{"-update=False"}, false, false},
      {{"-update=false", "-downgrade=false"}, false, false},
      // The last occurrence of a repeated switch counts.
      {{"-update", "-update=false"}, false, false},
      {{"-update=0", "--update"}, true, false},
      // A value given as a separate word does not belong to the switch and ends parsing.
      {{"-update", "false"}, true, false},
      {{"-update", "false", "-downgrade"}, true, false},
      // Parsing stops at a word without a dash, at a lone dash and after "--".
      {{"update"}, false, false},
      {{"update", "-downgrade"}, false, false},
      {{"-", "-update"}, false, false},
      {{"", "-update"}, false, false},
      {{"-downgrade", "--", "-update"}, false, true},
      // Nothing after the stop is looked at, not even a malformed or unknown switch.
      {{"--", "-undefined", "---x", "-h"}, false, false},
      {{"-update", "stop", "-update=maybe"}, true, false},
  };
  for (const ParsedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const SwitchParse parsed = parseSwitches(withProgram(c.args));
    EXPECT_EQ(parsed.outcome, SwitchParse::Outcome::kParsed);
    EXPECT_EQ(parsed.exit_status, 0);
    EXPECT_EQ(parsed.diagnostics, "");
    EXPECT_EQ(parsed.switches.update_flag, c.update_flag);
    EXPECT_EQ(parsed.switches.downgrade_flag, c.downgrade_flag);
  }
}

// -h and -help, with one or two dashes, print the usage alone and end with status 0.
TEST(ParseSwitches, HelpPrintsUsageWithStatusZero) {
  const std::vector<Words> cases = {
      {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"-h=1"}, {"-update", "-help"}, {"-help", "-x"},
  };
  for (const Words& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const SwitchParse parsed = parseSwitches(withProgram(args));
    EXPECT_EQ(parsed.outcome, SwitchParse::Outcome::kHelp);
    EXPECT_EQ(parsed.exit_status, 0);
    EXPECT_EQ(parsed.diagnostics, kUsage);
  }
}

struct MalformedCase {
  Words args;
  std::string message;
};

// A malformed command line gives one message line, then the usage, and status 2.
TEST(ParseSwitches, MalformedCommandLineGivesMessageUsageAndStatusTwo) {
  const std::vector<MalformedCase> cases = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--undefined"}, "flag provided but not defined: -undefined"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      // Names are compared exactly, case included.
      {{"-Update"}, "flag provided but not defined: -Update"},
      {{"-HELP"}, "flag provided but not defined: -HELP"},
      {{"-update", "-downgrade", "-x", "-y"}, "flag provided but not defined: -x"},
      {{"-x", "-h"}, "flag provided but not defined: -x"},
      {{"-update=yes"}, R"(invalid boolean value "yes" for -update: parse error)"},
      {{"--downgrade=2"}, R"(invalid boolean value "2" for -downgrade: parse error)"},
      {{"-update="}, R"(invalid boolean value "" for -update: parse error)"},
      {{"-update=tRUE"}, R"(invalid boolean value "tRUE" for -update: parse error)"},
      {{"-update= true"}, R"(invalid boolean value " true" for -update: parse error)"},
      {{"-update=true=1"}, R"(invalid boolean value "true=1" for -update: parse error)"},
      {{"-update=a\"b\\c"}, R"(invalid boolean value "a\"b\\c" for -update: parse error)"},
      {{"-update=\t"}, R"(invalid boolean value "\t" for -update: parse error)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"--=true"}, "bad flag syntax: --=true"},
      {{"-update", "---update"}, "bad flag syntax: ---update"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const SwitchParse parsed = parseSwitches(withProgram(c.args));
    EXPECT_EQ(parsed.outcome, SwitchParse::Outcome::kMalformed);
    EXPECT_EQ(parsed.exit_status, 2);
    EXPECT_EQ(parsed.diagnostics, c.message + "\n" + std::string(kUsage));
  }
}

// The usage names the program by its first word as split: quotes gone, nothing else changed.
TEST(ParseSwitches, UsageNamesTheProgramAsSplit) {
  const SwitchParse parsed =
      parseSwitches(splitCommandLine(R"("C:\Program Files\Brox\launcher.exe" -help)"));
  EXPECT_EQ(parsed.diagnostics,
            "Usage of C:\\Program Files\\Brox\\launcher.exe:\n"
            "  -downgrade\n"
            "    \tDo downgrade\n"
            "  -update\n"
            "    \tDo update\n");
}

// A word is quoted if and only if it holds a blank or a tab; backslashes are doubled only where
// a quote follows them, the closing quote included.
TEST(QuoteCommandWord, QuotesOnlyWordsWithBlanksOrTabs) {
  const std::vector<test::Row<std::u16string_view, std::u16string_view>> cases = {
      {u"C:\\Brox\\brox_manager.exe", u"C:\\Brox\\brox_manager.exe"},
      {u"C:\\Program Files\\Brox\\brox_manager.exe",
       u"\"C:\\Program Files\\Brox\\brox_manager.exe\""},
      {u"C:\\Brox\tTab\\brox_manager.exe", u"\"C:\\Brox\tTab\\brox_manager.exe\""},
      {u"C:\\d\u00e9j\u00e0\\\U0001F600\\brox_manager.exe",
       u"C:\\d\u00e9j\u00e0\\\U0001F600\\brox_manager.exe"},
      {u"C:\\Brox\\", u"C:\\Brox\\"},
      {u"C:\\Brox\\\\", u"C:\\Brox\\\\"},
      {u"C:\\a b\\", u"\"C:\\a b\\\\\""},
      {u"C:\\a b\\\\", u"\"C:\\a b\\\\\\\\\""},
      {u"C:\\a b\\c\\d", u"\"C:\\a b\\c\\d\""},
      {u"", u"\"\""},
      {u"a\"b", u"a\\\"b"},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"a \"b\"", u"\"a \\\"b\\\"\""},
  };
  expectEachRow(cases, quoteCommandWord);
}

// A quoted word splits back into exactly the word it was made from.
TEST(QuoteCommandWord, SplitsBackIntoTheSameWord) {
  const std::vector<std::u16string_view> words = {
      u"C:\\Program Files\\Brox\\brox_manager.exe",
      u"C:\\Brox\\brox_manager.exe",
      u"C:\\a b\\",
      u"C:\\a\tb\\\\\\",
      u"\\\\server\\share name\\brox_manager.exe",
      u"",
      u" ",
      u"a\"b c\\\"\\\\\"",
      u"\"\"",
      u"C:\\d\u00e9j\u00e0 \U0001F600\\brox_manager.exe",
  };
  for (std::u16string_view word : words) {
    SCOPED_TRACE(test::describe(word));
    EXPECT_EQ(splitCommandLine(platform::toUtf8(quoteCommandWord(word))),
              std::vector<std::string>{platform::toUtf8(word)});
  }
}

}  // namespace
}  // namespace updater
