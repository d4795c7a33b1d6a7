// The manager's environment: the launcher's own, cleaned of repeated names, with SYSTEMROOT.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The environment passed on: where a name occurs more than once (compared without regard to case)
// the last occurrence wins, in the place of that occurrence; names that begin with "=" (the
// per-drive folders) keep their whole name; SYSTEMROOT is appended when missing.
std::vector<std::u16string> managerEnvironment(const std::vector<std::u16string>& entries,
                                               std::u16string_view system_root);

// The entries, each ended by a NUL, and one more NUL.
std::u16string environmentBlock(const std::vector<std::u16string>& entries);

}  // namespace updater
