#include "passing_hold.h"

#include <atomic>
#include <utility>

#include "windows_api.h"

namespace platform {
namespace {

// What this process has waited out in all, summed over its operations, for the policy's limit.
std::atomic<std::uint32_t> process_waited_ms{0};

}  // namespace

std::uint32_t retryWhileHeld(hold_policy::Operation operation, hold_policy::Waited& waited,
                             std::uint32_t code, std::uint32_t (*again)(void*), void* attempt) {
  std::uint32_t run_waited_ms = process_waited_ms.load();
  const std::uint32_t before_ms = run_waited_ms;
  bool first = true;
  code = hold_policy::tryWhileHeld(
      operation, run_waited_ms, waited,
      // The first attempt is the one already made.
      [&] { return std::exchange(first, false) ? code : again(attempt); },
      [](std::uint32_t ms) { Sleep(ms); });
  process_waited_ms += run_waited_ms - before_ms;
  return code;
}

}  // namespace platform
