// Endings that no run can be made to meet on purpose: a program with the launcher's own fatal
// handlers faults, and its log says so.
#include "harness.h"

namespace e2e {
namespace {

struct Fault {
  const char* name;
  const wchar_t* argument;
  std::string line = "Fatal error: abnormal termination";
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class StructuredExceptionTest : public LauncherCase, public ::testing::WithParamInterface<Fault> {};

// An unhandled structured exception, running out of memory or an abort ends the run with one line
// and status 1, after every line written before it, and without a dialog that would hold the run;
// the run record is marked failed with that line first.
TEST_P(StructuredExceptionTest, EndsWithOneFatalLineAndMarksTheRecord) {
  Program faulting =
      startProgram({.name = "faulting_program.exe",
                    .application = programFolder() / "faulting_program.exe",
                    .command_line = std::wstring(L"faulting_program.exe ") + GetParam().argument,
                    .folder = dir()});

  EXPECT_EQ(faulting.finish(), 1u);
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"about to fault: " + utf8(GetParam().argument),
                                                     GetParam().line}));
  EXPECT_EQ(read(".launcher_record"), "update\nfailed\t" + GetParam().line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StructuredExceptionTest,
    ::testing::Values(Fault{"AccessViolation", L"access"}, Fault{"StackOverflow", L"stack"},
                      Fault{"UnknownException", L"raise"},
                      Fault{"OutOfMemory", L"memory", "Fatal error: out of memory"},
                      Fault{"Abort", L"abort"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
