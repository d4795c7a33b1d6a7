// What the manager is started with: its command line and its environment block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// One command-line word that splits back into `word`: quoted only when it holds a blank or a tab
// (or is empty), with backslashes doubled where a quote follows them.
std::u16string quoteCommandWord(std::u16string_view word);

// The environment passed on: where a name occurs more than once (compared without regard to case)
// the last occurrence wins, in the place of that occurrence; names that begin with "=" (the
// per-drive folders) keep their whole name; SYSTEMROOT is appended when missing.
std::vector<std::u16string> managerEnvironment(const std::vector<std::u16string>& entries,
                                               std::u16string_view system_root);

// The entries, each ended by a NUL, and one more NUL.
std::u16string environmentBlock(const std::vector<std::u16string>& entries);

}  // namespace updater
