// Waiting out a passing hold on the launcher's file operations, over the platform's waiting: an
// operation that returns a win32::Status is tried again under hold_policy's rules, and one that
// succeeded after waiting leaves a line in launcher.log. An operation that succeeds at its first
// try costs nothing more: no clock, no system call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hold_policy.h"
#include "win32_result.h"

namespace updater {
namespace hold_policy = platform::hold_policy;
}

namespace updater::hold_wait {

// What whileHeld leaves to one function, so that each operation it wraps adds little more than
// its call to the program. `result` holds the refusal of the attempt already made; while that is a
// passing hold and the limits leave time, `again(attempt)` makes the next attempt into `result`.
// An operation that succeeded after waiting leaves the line
// "Waited out a hold:  <ms> ms, <error text of the first refusal>" in launcher.log.
void retryWhileHeld(hold_policy::Operation operation, std::uint32_t& waited_ms,
                    win32::Status& result, win32::Status (*again)(void*), void* attempt);

// Runs `attempt`, which returns a win32::Status, until it succeeds, fails for another reason than
// a passing hold, or hold_policy's limits leave no more time; returns the last attempt's result.
// `waited_ms` is what the operation has waited before the call and is added to: a check that
// waits under one deadline for many files passes the same sum to each.
template <typename Attempt>
[[nodiscard]] win32::Status whileHeld(hold_policy::Operation operation, std::uint32_t& waited_ms,
                                      Attempt&& attempt) {
  win32::Status result = attempt();
#ifndef LAUNCHER_TRIES_ONCE
  if (!result) {
    retryWhileHeld(
        operation, waited_ms, result,
        [](void* opaque) -> win32::Status {
          return (*static_cast<std::remove_reference_t<Attempt>*>(opaque))();
        },
        &attempt);
  }
#else
  // The test-only build that tries once: shows that the end-to-end cases of a passing hold fail
  // without the waiting.
  (void)operation;
  (void)waited_ms;
#endif
  return result;
}

// The same for one operation on its own deadline.
template <typename Attempt>
[[nodiscard]] win32::Status whileHeld(hold_policy::Operation operation, Attempt&& attempt) {
  std::uint32_t waited_ms = 0;
  return whileHeld(operation, waited_ms, std::forward<Attempt>(attempt));
}

}  // namespace updater::hold_wait
