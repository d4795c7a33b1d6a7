#include "hold_policy.h"

#include <algorithm>

#include "error_numbers.h"

namespace platform::hold_policy {
namespace {

constexpr std::uint32_t kFirstPauseMs = 16;
constexpr std::uint32_t kLongestPauseMs = 1'000;

}  // namespace

bool isPassingHold(std::uint32_t code, Operation operation) {
  using namespace error_numbers;
  if (code == kSharingViolation || code == kLockViolation || code == kAccessDenied) return true;
  return operation == Operation::removal && code == kDirNotEmpty;
}

std::uint32_t nextPause(std::uint32_t refusals, std::uint32_t operation_waited_ms,
                        std::uint32_t run_waited_ms) {
  if (refusals == 0 || operation_waited_ms >= kOperationLimitMs || run_waited_ms >= kRunLimitMs) {
    return 0;
  }
  // 16, 32, 64, ... ms: most holds pass within a few tens of milliseconds; a long one is polled
  // once a second.
  const std::uint32_t doublings = std::min<std::uint32_t>(refusals - 1, 16);
  const std::uint32_t pause = std::min(kFirstPauseMs << doublings, kLongestPauseMs);
  return std::min({pause, kOperationLimitMs - operation_waited_ms, kRunLimitMs - run_waited_ms});
}

}  // namespace platform::hold_policy
