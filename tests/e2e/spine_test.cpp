// The run from the command line to the moved files.
#include "harness.h"

namespace e2e {
namespace {

class SpineTest : public LauncherCase {};

// An update moves every listed file, nested ones too, and says so line by line.
TEST_F(SpineTest, UpdateMovesNestedFilesAndLogsEachMove) {
  stageUpdate("files_to_update", {"a.dll", "sub/deep/b.txt"});
  write("a.dll", "old a.dll");
  installStandInManager();

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_EQ(read("sub/deep/b.txt"), "new sub/deep/b.txt");
  EXPECT_EQ(result.log, (std::vector<std::string>{
                            "Waiting wor shutdown Brox Manager",
                            "Blocking files checked",
                            "Moved:  a.dll",
                            "Moved:  sub/deep/b.txt",
                            "All files have been successfully moved",
                            "Temporary directory has been deleted",
                            "Reebot marker has been deleted",
                            "Brox Manager has been launched",
                        }));
  EXPECT_FALSE(exists("files_to_update"));
  EXPECT_FALSE(exists(".need_reboot"));
}

// Without a switch the run ends at once, touching nothing.
TEST_F(SpineTest, NoSwitchEndsWithUnknownOperation) {
  stageUpdate("files_to_update", {"a.dll"});

  const RunResult result = run(L"launcher.exe");

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log, std::vector<std::string>{"Uknown update operation"});
  EXPECT_TRUE(exists("files_to_update/a.dll"));
}

}  // namespace
}  // namespace e2e
