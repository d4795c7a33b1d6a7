#include "manager_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table.h"

namespace updater {
namespace {

using test::expectEachRow;

using Entries = std::vector<std::u16string>;

struct EnvironmentCase {
  std::string name;
  Entries entries;
  Entries passed_on;
};

// Names compare without regard to case and the last occurrence wins in its own place;
// per-drive entries are named by their whole "=X:"; SYSTEMROOT is added only when missing.
TEST(ManagerEnvironment, KeepsLastOfEachNameAndEnsuresSystemRoot) {
  const std::u16string added = u"SYSTEMROOT=C:\\Windows";
  const std::vector<EnvironmentCase> cases = {
      {"empty", {}, {added}},
      {"distinct names", {u"A=1", u"B=2"}, {u"A=1", u"B=2", added}},
      {"same name, other case", {u"Path=x", u"PATH=y"}, {u"PATH=y", added}},
      {"last wins in its place", {u"A=1", u"B=2", u"a=3"}, {u"B=2", u"a=3", added}},
      {"value may hold =", {u"A=x=y", u"B==", u"a=z"}, {u"B==", u"a=z", added}},
      {"per-drive folders",
       {u"=C:=C:\\dir", u"=D:=D:\\", u"C=1", u"=c:=C:\\other"},
       {u"=D:=D:\\", u"C=1", u"=c:=C:\\other", added}},
      {"odd per-drive name", {u"=::=::\\", u"X=1"}, {u"=::=::\\", u"X=1", added}},
      {"SystemRoot present", {u"SystemRoot=D:\\Win", u"B=1"}, {u"SystemRoot=D:\\Win", u"B=1"}},
      {"systemroot repeated",
       {u"systemroot=A", u"X=1", u"SYSTEMROOT=B"},
       {u"X=1", u"SYSTEMROOT=B"}},
      {"SYSTEMROOT empty", {u"SYSTEMROOT="}, {u"SYSTEMROOT="}},
      {"similar names",
       {u"SYSTEMROOTX=1", u"=SYSTEMROOT=2"},
       {u"SYSTEMROOTX=1", u"=SYSTEMROOT=2", added}},
      {"non-ASCII kept", {u"D\u00c9J\u00c0=\U0001F600"}, {u"D\u00c9J\u00c0=\U0001F600", added}},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(managerEnvironment(c.entries, u"C:\\Windows"), c.passed_on);
  }
}

// The block holds each entry ended by a NUL, then one more NUL.
TEST(EnvironmentBlock, EndsEachEntryAndTheBlockWithNul) {
  using namespace std::string_literals;
  EXPECT_EQ(environmentBlock({u"A=1", u"=C:=C:\\dir", u"SYSTEMROOT=C:\\Windows"}),
            u"A=1\0=C:=C:\\dir\0SYSTEMROOT=C:\\Windows\0\0"s);
  EXPECT_EQ(environmentBlock({u"X="}), u"X=\0\0"s);
}

}  // namespace
}  // namespace updater
