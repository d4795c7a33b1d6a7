#include "hold_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "table.h"

namespace platform::hold_policy {
namespace {

namespace test = updater::test;

// Only refusals that a process holding the file for a moment causes are tried again; a missing
// file, a full disk or a bad name stand at once.
TEST(IsPassingHold, OnlyRefusalsOfAPassingHolderAreTriedAgain) {
  const std::vector<test::Row<std::uint32_t, bool>> ordinary = {
      {32, true}, {33, true},   {5, true},    {145, false}, {2, false},
      {3, false}, {112, false}, {123, false}, {87, false},  {0, false},
  };
  test::expectEachRow(ordinary,
                      [](std::uint32_t code) { return isPassingHold(code, Operation::ordinary); });
  // A folder that a scanner keeps from being empty for a moment.
  EXPECT_TRUE(isPassingHold(145, Operation::removal));
  EXPECT_TRUE(isPassingHold(32, Operation::removal));
  EXPECT_FALSE(isPassingHold(2, Operation::removal));
}

// Pauses start short and grow, up to one second each.
TEST(NextPause, StartsShortAndGrows) {
  const std::vector<test::Row<std::uint32_t, std::uint32_t>> pauses = {
      {1, 16}, {2, 32}, {3, 64}, {4, 128}, {5, 256}, {6, 512}, {7, 1000}, {8, 1000}, {40, 1000},
  };
  test::expectEachRow(pauses, [](std::uint32_t refusals) { return nextPause(refusals, 0, 0); });
}

// Neither an operation's ten seconds nor the run's sixty are ever passed; at either limit the
// last error stands.
TEST(NextPause, NeverPassesEitherLimit) {
  using Waited = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
  const std::vector<test::Row<Waited, std::uint32_t>> cases = {
      {{9, 9'900, 0}, 100}, {{9, 10'000, 0}, 0}, {{9, 12'000, 0}, 0}, {{9, 0, 59'950}, 50},
      {{9, 0, 60'000}, 0},  {{1, 0, 60'000}, 0}, {{0, 0, 0}, 0},
  };
  test::expectEachRow(cases, [](const Waited& waited) {
    return nextPause(std::get<0>(waited), std::get<1>(waited), std::get<2>(waited));
  });
}

// An operation that is refused every time waits ten seconds in all, then gives up.
TEST(NextPause, AnOperationRefusedForGoodWaitsTenSecondsInAll) {
  std::uint32_t waited = 0;
  std::uint32_t refusals = 1;
  for (std::uint32_t pause = nextPause(refusals, waited, 0); pause != 0;
       pause = nextPause(++refusals, waited, 0)) {
    waited += pause;
  }
  EXPECT_EQ(waited, kOperationLimitMs);
  EXPECT_LT(refusals, 20u);
}

struct TryCase {
  std::vector<std::uint32_t> answers;  // what each attempt returns; the last one repeats
  std::uint32_t run_waited_before = 0;
  std::uint32_t result = 0;
  std::uint32_t attempts = 0;
  std::uint32_t waited_ms = 0;
};

// A passing hold is tried again until it passes; any other error, or the end of the time, stands.
TEST(TryWhileHeld, TriesAgainOnlyWhileAPassingHoldLasts) {
  const std::vector<TryCase> cases = {
      {{0}, 0, 0, 1, 0},
      {{2}, 0, 2, 1, 0},
      {{32, 32, 0}, 0, 0, 3, 16 + 32},
      {{5, 2}, 0, 2, 2, 16},
      {{145}, 0, 145, 1, 0},
      {{32}, 0, 32, 16, kOperationLimitMs},
      {{33}, kRunLimitMs - 40, 33, 3, 40},
      {{32, 0}, kRunLimitMs, 32, 1, 0},
  };
  for (const TryCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    std::uint32_t attempts = 0;
    std::uint32_t run_waited = c.run_waited_before;
    std::uint32_t slept = 0;
    Waited waited;
    const std::uint32_t result = tryWhileHeld(
        Operation::ordinary, run_waited, waited,
        [&] { return c.answers[std::min<std::size_t>(attempts++, c.answers.size() - 1)]; },
        [&](std::uint32_t ms) { slept += ms; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(waited.ms, c.waited_ms);
    EXPECT_EQ(slept, c.waited_ms);
    EXPECT_EQ(run_waited, c.run_waited_before + c.waited_ms);
  }
}

}  // namespace
}  // namespace platform::hold_policy
