// Read-only files are not held files. These cases run as an ordinary user (as_ordinary_user.sh),
// where Wine honours the read-only attribute for opens as Windows does; as root it does not, and
// they skip. A rename over a read-only file succeeds under Wine for anyone, so the launcher's
// decision for a read-only destination is unit-tested natively (system_errors_test).
#include "harness.h"

namespace e2e {
namespace {

const std::vector<std::string> kSuccessfulRunOfADll = successfulRunLog({"a.dll"});

class ReadOnlyTest : public LauncherCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    installLauncher();
    installStandInManager();
    if (!readOnlyIsHonoured(dir().wstring())) {
      GTEST_SKIP() << "the read-only attribute does not stop an open for writing here";
    }
  }

  bool isReadOnly(const std::string& relative) const {
    const DWORD attributes = GetFileAttributesW(at(relative).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  }
};

// A read-only listed file that no process holds does not block the run; it keeps its attribute
// and its contents.
TEST_F(ReadOnlyTest, BlockingFileThatNoProcessHoldsPasses) {
  stageUpdate("files_to_update", {"a.dll"});
  write("locked.dll", "read-only");
  setReadOnly("locked.dll");
  write(".blocking_files", "locked.dll\n");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, kSuccessfulRunOfADll);
  EXPECT_TRUE(isReadOnly("locked.dll"));
  EXPECT_EQ(read("locked.dll"), "read-only");
  EXPECT_EQ(read("a.dll"), "new a.dll");
}

// A read-only listed file that a process holds still blocks the run, after the waiting, with the
// holder's refusal; it keeps its attribute.
TEST_F(ReadOnlyTest, BlockingFileThatAProcessHoldsBlocks) {
  stageUpdate("files_to_update", {"a.dll"});
  write("locked.dll", "read-only");
  setReadOnly("locked.dll");
  write(".blocking_files", "locked.dll\n");
  const HeldFile held(at("locked.dll"), "read");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 1u);
  EXPECT_EQ(result.log,
            (std::vector<std::string>{kWaiting, "File Blocked:  open locked.dll: " +
                                                    systemMessage(ERROR_SHARING_VIOLATION)}));
  EXPECT_TRUE(isReadOnly("locked.dll"));
  EXPECT_FALSE(exists("a.dll"));
}

// A read-only destination is replaced; the new file keeps the attributes it was staged with.
TEST_F(ReadOnlyTest, ReadOnlyDestinationIsReplaced) {
  write("a.dll", "old a.dll");
  setReadOnly("a.dll");
  stageUpdate("files_to_update", {"a.dll"});

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, kSuccessfulRunOfADll);
  EXPECT_EQ(read("a.dll"), "new a.dll");
  EXPECT_FALSE(isReadOnly("a.dll"));
}

// Read-only files and folders inside the source folder do not stop its removal.
TEST_F(ReadOnlyTest, ReadOnlyFilesAndFoldersInTheSourceFolderAreRemoved) {
  stageUpdate("files_to_update", {"a.dll"});
  write("files_to_update/notes.txt", "read-only");
  setReadOnly("files_to_update/notes.txt");
  write("files_to_update/kept/inner.txt", "read-only inside a read-only folder");
  setReadOnly("files_to_update/kept/inner.txt");
  setReadOnly("files_to_update/kept");

  const RunResult result = runUpdate();

  EXPECT_EQ(result.exit_code, 0u) << result.standard_error;
  EXPECT_EQ(result.log, kSuccessfulRunOfADll);
  EXPECT_FALSE(exists("files_to_update"));
}

}  // namespace
}  // namespace e2e
