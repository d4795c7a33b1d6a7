// The publisher's command line: `publisher <command> --name value ...`.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace publisher {

struct KnownOption {
  std::string_view name;  // without "--"
  bool repeated = false;
  bool required = false;
};

class Options {
 public:
  // The value of a single option, "" when it is not given.
  std::string one(std::string_view name) const;
  const std::vector<std::string>& all(std::string_view name) const;

 private:
  friend Result<Options> parseOptions(const std::vector<std::string>& words,
                                      const std::vector<KnownOption>& known);
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Refuses an unknown option, one without its value, a single one given twice, a required one
// missing.
Result<Options> parseOptions(const std::vector<std::string>& words,
                             const std::vector<KnownOption>& known);

}  // namespace publisher
