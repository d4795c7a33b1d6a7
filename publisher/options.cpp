/*
 * Turns the words after the command into lists of values by option name, checked against that
 * command's known options. parseOptions fills the map, and one() and all() read it afterwards.
 */
#include "options.h"

#include <algorithm>

namespace publisher {

std::string Options::one(std::string_view name) const {
  const auto found = values_.find(name);
  // front() is valid because parseOptions adds a value to every list it keeps.
  return found == values_.end() ? std::string() : found->second.front();
}

const std::vector<std::string>& Options::all(std::string_view name) const {
  static const std::vector<std::string> kNone;
  const auto found = values_.find(name);
  return found == values_.end() ? kNone : found->second;
}

Result<Options> parseOptions(const std::vector<std::string>& words,
                             const std::vector<KnownOption>& known) {
  Options options;
  // Words are taken in pairs, so a value may itself begin with "--": "--note --x" stores "--x"
  // under "note".
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const std::string& word = words[i];
    const auto option = std::find_if(known.begin(), known.end(), [&](const KnownOption& o) {
      return word.starts_with("--") && std::string_view(word).substr(2) == o.name;
    });
    if (option == known.end()) return fixedFailure("usage", word, "unknown option");
    if (i + 1 == words.size()) return fixedFailure("usage", word, "needs a value");
    // Creates the list on first sight; "--root A --root B" leaves A, B in that order.
    std::vector<std::string>& values = options.values_[std::string(option->name)];
    if (!option->repeated && !values.empty()) return fixedFailure("usage", word, "given twice");
    values.push_back(words[i + 1]);
  }
  for (const KnownOption& option : known) {
    if (option.required && !options.values_.contains(option.name)) {
      return fixedFailure("usage", "--" + std::string(option.name), "missing");
    }
  }
  return options;
}

}  // namespace publisher
