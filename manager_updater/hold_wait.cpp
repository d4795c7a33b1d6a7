#include "hold_wait.h"

#include <string>
#include <utility>

#include "run_log.h"

namespace updater::hold_wait {
namespace {

// The run's sum of pauses, which hold_policy bounds.
std::uint32_t run_waited_ms = 0;

// The Windows error number that decides whether to try again; an error without one (a fixed text
// such as "invalid argument") is never a hold. 0 would read as success: no error number is as
// large as the one that stands in for none.
std::uint32_t holdCode(const Error& error) {
  return error.code && *error.code != 0 ? *error.code : 0xFFFFFFFF;
}

}  // namespace

void retryWhileHeld(hold_policy::Operation operation, std::uint32_t& waited_ms,
                    win32::Status& result, win32::Status (*again)(void*), void* attempt) {
  if (!hold_policy::isPassingHold(holdCode(result.error()), operation)) return;
  // The refusal is overwritten by the next attempt's result: its text is formed now.
  const std::string first_refusal = win32::text(result.error());
  const std::uint32_t before_ms = waited_ms;
  hold_policy::Waited waited{.refusals = 0, .ms = waited_ms};
  bool first = true;
  const std::uint32_t last = hold_policy::tryWhileHeld(
      operation, run_waited_ms, waited,
      [&] {
        // The first attempt is the one already made.
        if (!std::exchange(first, false)) result = again(attempt);
        return result ? 0 : holdCode(result.error());
      },
      [](std::uint32_t ms) { Sleep(ms); });
  waited_ms = waited.ms;
  if (last != 0) return;
  std::string text = std::to_string(waited.ms - before_ms);
  text += " ms, ";
  text += first_refusal;
  run_log::logLine(hold_policy::kWaitedLabel, text);
}

}  // namespace updater::hold_wait
