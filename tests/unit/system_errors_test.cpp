#include "system_errors.h"

#include <gtest/gtest.h>

#include <vector>

#include "table.h"

namespace updater::system_errors {
namespace {

// DeleteFileW stands in for a delete with POSIX semantics only where the system or its file system
// does not offer one; a file in use, a denied access or a missing file stay the removal's errors.
TEST(PosixDeleteUnavailable, FallsBackOnlyWhereTheDeleteIsNotOffered) {
  const std::vector<test::Row<std::uint32_t, bool>> cases = {
      {kInvalidParameter, true},
      {kInvalidFunction, true},
      {kNotSupported, true},
      {kAccessDenied, false},
      {32, false},
      {kFileNotFound, false},
      {kPathNotFound, false},
      {145, false},
      {0, false},
  };
  test::expectEachRow(cases, posixDeleteUnavailable);
}

// Only "not found" answers mean the manager file is missing; a folder in its place or a denied
// question is the start's failure.
TEST(ManagerFileMissing, OnlyNotFoundAnswersMeanMissing) {
  const std::vector<test::Row<std::uint32_t, bool>> cases = {
      {kFileNotFound, true}, {kPathNotFound, true}, {kAccessDenied, false},
      {53, false},           {123, false},          {kInvalidParameter, false},
  };
  test::expectEachRow(cases, managerFileMissing);
}

}  // namespace
}  // namespace updater::system_errors
