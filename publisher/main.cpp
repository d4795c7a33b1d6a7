// publisher: makes and checks a release store (README, "The release store").
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

namespace {

constexpr const char* kUsage =
    "usage: publisher keygen --out FILE\n"
    "       publisher rotate --store DIR --product NAME --root KEY... --release-key KEY...\n"
    "                        --sign-with FILE... [--expires TIME] [--now TIME]\n"
    "       publisher publish --store DIR --from DIR --product NAME --channel NAME\n"
    "                         --release NUMBER --version TEXT --key FILE... [--note TEXT...]\n"
    "                         [--notes-file FILE] [--blocking ENTRY...] [--keys NUMBER]\n"
    "                         [--expires TIME] [--channel-expires TIME] [--now TIME]\n"
    "       publisher verify --store DIR --root KEY... [--product NAME] [--now TIME]\n"
    "KEY: 128 hexadecimal digits, a .pub file or a private key file; TIME: YYYY-MM-DDThh:mm:ssZ\n"
    "or a number of days after --now such as 30d\n";

using publisher::KnownOption;

// One row of the command table: the word that selects it, the function that runs it, and the
// options that parseOptions accepts for it. A new option needs its entry here, since a name
// missing from the list is refused, and a line in the usage text.
struct Command {
  const char* name;
  publisher::Status (*run)(const publisher::Options&);
  std::vector<KnownOption> options;
};

// The flags after each name are `repeated` and `required`, both false when left out: {"note",
// true} may come many times or not at all, {"out", false, true} exactly once. Commands read single
// options with one() and repeated ones with all().
const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"keygen", publisher::keygen, {{"out", false, true}}},
      {"rotate",
       publisher::rotate,
       {{"store", false, true},
        {"product", false, true},
        {"root", true, true},
        {"release-key", true, true},
        {"sign-with", true, true},
        {"expires"},
        {"now"}}},
      {"publish",
       publisher::publish,
       {{"store", false, true},
        {"from", false, true},
        {"product", false, true},
        {"channel", false, true},
        {"release", false, true},
        {"version", false, true},
        {"key", true, true},
        {"note", true},
        {"notes-file"},
        {"blocking", true},
        {"keys"},
        {"expires"},
        {"channel-expires"},
        {"now"}}},
      {"verify",
       publisher::verify,
       {{"store", false, true}, {"root", true, true}, {"product"}, {"now"}}},
  };
  return kCommands;
}

}  // namespace

// Exit status 0 is success, 1 a command that failed, 2 a command line that could not be used. Only
// the last prints the usage text with the error.
int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  // Help is recognised only as the first word: "keygen --help" goes to parseOptions, which refuses
  // it as an unknown option. Asked for, the text goes to standard output with status 0; with no
  // words at all it goes to standard error with 2.
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::fputs(kUsage, words.empty() ? stderr : stdout);
    return words.empty() ? 2 : 0;
  }
  for (const Command& command : commands()) {
    if (words[0] != command.name) continue;
    // The command's own word is dropped, leaving the name and value pairs. The result holds copies
    // of the strings, so the temporary list may go.
    const publisher::Result<publisher::Options> options =
        publisher::parseOptions({words.begin() + 1, words.end()}, command.options);
    if (!options) {
      std::fprintf(stderr, "publisher %s: %s\n%s", command.name,
                   publisher::failureText(options.error()).c_str(), kUsage);
      return 2;
    }
    if (const publisher::Status done = command.run(*options); !done) {
      std::fprintf(stderr, "publisher %s: %s\n", command.name,
                   publisher::failureText(done.error()).c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "publisher: unknown command \"%s\"\n%s", words[0].c_str(), kUsage);
  return 2;
}
