/*
 * Cleans a list of environment entries and packs such a list into one block of NUL-ended strings.
 * Walking from the last entry to the first makes the first sight of a name its last occurrence; a
 * final reversal restores the order.
 */
#include "manager_environment.h"

#include <algorithm>
#include <set>

namespace updater {
namespace {

std::u16string lowerAscii(std::u16string_view text) {
  std::u16string lowered(text);
  for (char16_t& c : lowered) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lowered;
}

// The name of "NAME=value"; "=C:=C:\dir" is named "=C:". No name when the entry has no "=".
std::u16string_view entryName(std::u16string_view entry, bool& has_name) {
  const size_t equals = entry.find(u'=', entry.starts_with(u'=') ? 1 : 0);
  has_name = equals != std::u16string_view::npos;
  return has_name ? entry.substr(0, equals) : entry;
}

}  // namespace

std::vector<std::u16string> managerEnvironment(const std::vector<std::u16string>& entries,
                                               std::u16string_view system_root) {
  std::vector<std::u16string> kept;
  std::set<std::u16string> seen;
  bool has_system_root = false;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // A NUL inside an entry would split it in two in the block, so the whole entry is dropped.
    if (it->find(u'\0') != std::u16string::npos) continue;
    bool has_name = false;
    const std::u16string name = lowerAscii(entryName(*it, has_name));
    if (!has_name) {
      // Nameless entries are kept even when repeated; an empty one would add a bare NUL that ends
      // the block early.
      if (!it->empty()) kept.push_back(*it);
      continue;
    }
    if (!seen.insert(name).second) continue;
    if (name == u"systemroot") has_system_root = true;
    kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  // Added after the reversal, so it stands last.
  if (!has_system_root) kept.push_back(u"SYSTEMROOT=" + std::u16string(system_root));
  return kept;
}

std::u16string environmentBlock(const std::vector<std::u16string>& entries) {
  std::u16string block;
  for (const auto& entry : entries) {
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

}  // namespace updater
