/*
 * Turns facts about the disk into an ordered list of rollback steps, and that list into text and
 * back. plan puts restores first, then removals of added files, then folders. format writes the
 * steps and parse accepts only a complete text, so a reader gets the whole list or nothing.
 */
#include "rollback_plan.h"

#include <algorithm>
#include <array>

namespace updater::rollback_plan {
namespace {

// Indexed by the value of Action, so the words must stand in the order of its enumerators.
constexpr std::array<std::string_view, 4> kActionWords = {"restore", "remove", "placeholder",
                                                          "folder"};
constexpr std::string_view kEndLine = "end";

size_t depthOf(std::string_view folder) {
  return static_cast<size_t>(
      std::count_if(folder.begin(), folder.end(), [](char c) { return c == '/' || c == '\\'; }));
}

}  // namespace

bool namesFolder(std::string_view added_line) {
  return !added_line.empty() && (added_line.back() == '/' || added_line.back() == '\\');
}

// Each flag list must be as long as its list of entries: the indexing is unchecked.
std::vector<Step> plan(const Facts& facts) {
  std::vector<Step> steps;
  for (size_t i = 0; i < facts.kept.size(); ++i) {
    if (!facts.kept_staged[i]) steps.push_back({Action::restore, facts.kept[i]});
  }
  std::vector<std::string> folders;
  for (size_t i = 0; i < facts.added.size(); ++i) {
    const std::string& line = facts.added[i];
    if (namesFolder(line)) {
      // Without its closing separator, "a/b/" has depth 1 and "a/" depth 0.
      folders.push_back(line.substr(0, line.size() - 1));
    } else {
      steps.push_back({facts.added_staged[i] ? Action::remove_placeholder : Action::remove, line});
    }
  }
  size_t deepest = 0;
  for (const std::string& folder : folders) deepest = std::max(deepest, depthOf(folder));
  // The test comes before the decrement: a deepest of 2 visits 2, 1 and 0, then stops.
  for (size_t depth = deepest + 1; depth-- > 0;) {
    for (const std::string& folder : folders) {
      if (depthOf(folder) == depth) steps.push_back({Action::remove_folder, folder});
    }
  }
  return steps;
}

std::string format(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) {
    text += kActionWords[static_cast<size_t>(step.action)];
    text += '\t';
    text += step.entry;
    text += '\n';
  }
  text += kEndLine;
  text += '\n';
  return text;
}

std::optional<std::vector<Step>> parse(std::string_view text) {
  std::vector<Step> steps;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string_view line = text.substr(start, end - start);
    // Bytes after the end line make the text invalid, while a lone end line is a valid plan
    // without steps.
    if (line == kEndLine) return end + 1 == text.size() ? std::optional(steps) : std::nullopt;
    const size_t tab = line.find('\t');
    const auto word = std::find(kActionWords.begin(), kActionWords.end(), line.substr(0, tab));
    if (tab == std::string_view::npos || word == kActionWords.end()) return std::nullopt;
    // Only the first tab separates, so the entry keeps later ones.
    steps.push_back(
        {static_cast<Action>(word - kActionWords.begin()), std::string(line.substr(tab + 1))});
  }
  return std::nullopt;
}

}  // namespace updater::rollback_plan
