#include "rollback_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater::rollback_plan {
namespace {

// Only what the update moved is put back or removed; an added file never moved leaves at most a
// placeholder; folders go last, deepest first, whatever the order of the list.
TEST(Plan, TouchesOnlyWhatTheUpdateMovedAndFoldersLastDeepestFirst) {
  const Facts facts{
      .kept = {"a.dll", "lib/b.dll", "launcher.exe"},
      .kept_staged = {false, true, false},
      .added = {"new/", "new/x/y/", "new/x/", "new/x/y/c.dat", "d.txt"},
      .added_staged = {false, false, false, false, true},
  };
  const std::vector<Step> expected = {
      {Action::restore, "a.dll"},         {Action::restore, "launcher.exe"},
      {Action::remove, "new/x/y/c.dat"},  {Action::remove_placeholder, "d.txt"},
      {Action::remove_folder, "new/x/y"}, {Action::remove_folder, "new/x"},
      {Action::remove_folder, "new"},
  };
  EXPECT_EQ(plan(facts), expected);
  EXPECT_EQ(plan(Facts{}), std::vector<Step>{});
}

// The plan read back is the plan written; one cut short anywhere is no plan.
TEST(Format, ReadsBackWholeAndRefusesAPlanCutShort) {
  const std::vector<Step> steps = {{Action::restore, "a b.dll"},
                                   {Action::remove, "sub\\c.dat"},
                                   {Action::remove_placeholder, "d"},
                                   {Action::remove_folder, "sub"}};
  const std::string text = format(steps);
  EXPECT_EQ(text, "restore\ta b.dll\nremove\tsub\\c.dat\nplaceholder\td\nfolder\tsub\nend\n");
  EXPECT_EQ(parse(text), steps);
  EXPECT_EQ(parse(format({})), std::vector<Step>{});
  for (size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_EQ(parse(text.substr(0, cut)), std::nullopt) << cut;
  }
  EXPECT_EQ(parse("unknown\tx\nend\n"), std::nullopt);
  EXPECT_EQ(parse(text + "restore\tx\n"), std::nullopt);
}

}  // namespace
}  // namespace updater::rollback_plan
