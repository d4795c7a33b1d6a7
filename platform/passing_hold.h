// Waiting out a passing hold: an operation that a scanner, an indexer or a sync client refuses for
// a moment is tried again under hold_policy's rules and limits, the process's pauses summed for
// its limit. An operation that succeeds at its first try costs nothing more: no clock, no call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hold_policy.h"

namespace platform {

// Tries again while `code` (the refusal of the attempt already made; 0 is success) is a passing
// hold and the limits leave time: `again(attempt)` makes the next attempt and gives its code.
// Gives the last attempt's code; `waited` holds the refusals and the pauses, added to.
std::uint32_t retryWhileHeld(hold_policy::Operation operation, hold_policy::Waited& waited,
                             std::uint32_t code, std::uint32_t (*again)(void*), void* attempt);

// Runs `attempt`, which gives 0 or the Windows error number of its refusal, until it succeeds,
// fails for another reason than a passing hold, or the limits leave no more time; gives the last
// attempt's code.
template <typename Attempt>
[[nodiscard]] std::uint32_t whileHeld(hold_policy::Operation operation, Attempt&& attempt) {
  const std::uint32_t code = attempt();
  if (code == 0) return 0;
  hold_policy::Waited waited;
  return retryWhileHeld(
      operation, waited, code,
      [](void* opaque) -> std::uint32_t {
        return (*static_cast<std::remove_reference_t<Attempt>*>(opaque))();
      },
      &attempt);
}

}  // namespace platform
