#include "system_errors.h"

#include <gtest/gtest.h>

#include <utility>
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

// A refusal is met by clearing the read-only attribute only when it is the access denied of a
// read-only file: a rename over a read-only destination, as Windows refuses it (Wine does not, so
// this decision is shown here). A read-only folder, a file held by another process (sharing
// violation) or a question that failed (all attributes set) is left alone.
TEST(ReadOnlyStandsInTheWay, OnlyTheAccessDeniedOfAReadOnlyFile) {
  using Refusal = std::pair<std::uint32_t, std::uint32_t>;  // error number, attributes
  constexpr std::uint32_t kArchive = 0x20;
  constexpr std::uint32_t kNoAttributes = 0xFFFFFFFF;
  const std::vector<test::Row<Refusal, bool>> cases = {
      {{kAccessDenied, kReadOnlyAttribute}, true},
      {{kAccessDenied, kReadOnlyAttribute | kArchive}, true},
      {{kAccessDenied, kArchive}, false},
      {{kAccessDenied, kReadOnlyAttribute | kDirectoryAttribute}, false},
      {{kAccessDenied, kNoAttributes}, false},
      {{32, kReadOnlyAttribute}, false},
      {{kFileNotFound, kReadOnlyAttribute}, false},
  };
  test::expectEachRow(cases, [](const Refusal& refusal) {
    return readOnlyStandsInTheWay(refusal.first, refusal.second);
  });
}

}  // namespace
}  // namespace updater::system_errors
