// The release stores that make_stores.sh made beside the test programs (the CTest fixture
// store_fixtures), for the cases that check, fetch and stage them.
#pragma once

#include <string>

#include "harness.h"

namespace e2e {

inline stdfs::path fixtures() { return programFolder() / "store_fixtures"; }

inline std::string fixtureText(const std::string& relative) {
  return readFile(fixtures() / pathOf(relative));
}

// A public key file's 128 hexadecimal digits.
inline std::string publicKey(const std::string& name) {
  std::string text = fixtureText(name + ".key.pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace e2e
