#include "error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_text.h"
#include "table.h"

namespace updater {
namespace {

// Stands in for the system's message table.
std::string fakeSystemMessage(std::uint32_t code) {
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 5:
      return "Access is denied.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    default:
      return platform::unknownErrorText(code);
  }
}

struct TextCase {
  Error error;
  std::string text;
};

// An error's text is its operation word, its path or paths, then the message or fixed detail.
TEST(ErrorText, FormsOperationPathsAndMessage) {
  const std::vector<TextCase> cases = {
      {systemError("open", "missing.dll", 2),
       "open missing.dll: The system cannot find the file specified."},
      {systemError("open", "", 2), "open : The system cannot find the file specified."},
      {systemError("read", "files_to_update\\files", 5),
       "read files_to_update\\files: Access is denied."},
      {renameError("files_to_update\\sub/a.dll", "sub/a.dll", 32),
       "rename files_to_update\\sub/a.dll sub/a.dll: The process cannot access the file because "
       "it is being used by another process."},
      {systemError("mkdir", "sub/deeper", 5), "mkdir sub/deeper: Access is denied."},
      {systemError("remove", "backup\\\\locked.dll", 5),
       "remove backup\\\\locked.dll: Access is denied."},
      {systemError("fork/exec", "C:\\x\\brox_manager.exe", 5),
       "fork/exec C:\\x\\brox_manager.exe: Access is denied."},
      {systemError("open", "odd", 123456), "open odd: winapi error #123456"},
      {systemError("open", "odd", 4294967295u), "open odd: winapi error #4294967295"},
      // A fixed detail stands in place of the system message.
      {fixedError("open", "plugins", "is a directory"), "open plugins: is a directory"},
      {fixedError("open", std::string("a\0b", 3), "invalid argument"),
       std::string("open a\0b: invalid argument", 26)},
      {fixedError("read", "files_to_update\\files", "line too long (over 65535 bytes)"),
       "read files_to_update\\files: line too long (over 65535 bytes)"},
      {Error{"open", "x", std::nullopt, 5, "is a directory"}, "open x: is a directory"},
      // The start of the manager has forms of its own.
      {Error{"exec", std::nullopt, std::nullopt, std::nullopt, "no command"}, "exec: no command"},
      {fixedError("exec:", quoteForMessage("C:\\x\\brox_manager.exe"), "file does not exist"),
       R"(exec: "C:\\x\\brox_manager.exe": file does not exist)"},
      // A refused list entry: no message at all, the entry in double quotes as listed.
      {Error{"unsafe path", "\"..\\x\"", std::nullopt, std::nullopt, {}}, R"(unsafe path "..\x")"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorText(c.error, fakeSystemMessage), c.text);
  }
}

// A system message loses its trailing carriage returns and line feeds, nothing else.
TEST(TidySystemMessage, StripsOnlyTrailingLineBreaks) {
  const std::vector<test::Row<std::string, std::string>> cases = {
      {"Access is denied.\r\n", "Access is denied."},
      {"Access is denied.", "Access is denied."},
      {"Two breaks.\r\n\r\n", "Two breaks."},
      {"Odd order\n\r\n\r", "Odd order"},
      {"Line one.\r\nLine two.\r\n", "Line one.\r\nLine two."},
      {"\r\nLeading kept.", "\r\nLeading kept."},
      {"Trailing space kept. \r\n", "Trailing space kept. "},
      {"Tab kept.\t", "Tab kept.\t"},
      {"\r\n\r\n", ""},
      {"", ""},
  };
  test::expectEachRow(cases, platform::tidySystemMessage);
}

// Values in messages are shown in double quotes with quotes, backslashes and controls escaped.
TEST(QuoteForMessage, EscapesQuotesBackslashesAndControls) {
  const std::vector<test::Row<std::string_view, std::string_view>> cases = {
      {"", R"("")"},
      {"plain value", R"("plain value")"},
      {R"(C:\x\brox_manager.exe)", R"("C:\\x\\brox_manager.exe")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80", "\"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80\""},
  };
  expectEachRow(cases, quoteForMessage);
}

}  // namespace
}  // namespace updater
