#include "hold_wait.h"

#include <string>

#include "passing_hold.h"
#include "run_log.h"

namespace updater::hold_wait {
namespace {

// The Windows error number that decides whether to try again; an error without one (a fixed text
// such as "invalid argument") is never a hold. 0 would read as success: no error number is as
// large as the one that stands in for none.
std::uint32_t holdCode(const Error& error) {
  return error.code && *error.code != 0 ? *error.code : 0xFFFFFFFF;
}

// The next attempt, made into the caller's result.
struct Retry {
  win32::Status& result;
  win32::Status (*again)(void*);
  void* attempt;
};

std::uint32_t tryAgain(void* opaque) {
  Retry& retry = *static_cast<Retry*>(opaque);
  retry.result = retry.again(retry.attempt);
  return retry.result ? 0 : holdCode(retry.result.error());
}

}  // namespace

void retryWhileHeld(hold_policy::Operation operation, std::uint32_t& waited_ms,
                    win32::Status& result, win32::Status (*again)(void*), void* attempt) {
  const std::uint32_t first_code = holdCode(result.error());
  if (!hold_policy::isPassingHold(first_code, operation)) return;
  // The refusal is overwritten by the next attempt's result: its text is formed now.
  const std::string first_refusal = win32::text(result.error());
  const std::uint32_t before_ms = waited_ms;
  hold_policy::Waited waited{.refusals = 0, .ms = waited_ms};
  Retry retry{result, again, attempt};
  const std::uint32_t last =
      platform::retryWhileHeld(operation, waited, first_code, tryAgain, &retry);
  waited_ms = waited.ms;
  if (last != 0) return;
  std::string text = std::to_string(waited.ms - before_ms);
  text += " ms, ";
  text += first_refusal;
  run_log::logLine(hold_policy::kWaitedLabel, text);
}

}  // namespace updater::hold_wait
