// When a refused file operation is tried again: antivirus scanners, indexers and sync clients open
// the files that an update touches for a moment, and a refusal that such a passing hold causes is
// waited out rather than ending the run. The launcher and the update client decide the same way,
// from this one place. No windows.h: unit-tested on every host.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::hold_policy {

// What kind of operation was refused: a folder that is not empty is a passing hold only while a
// removal deletes what a scanner still holds inside it.
enum class Operation { ordinary, removal };

// Whether a refusal with this Windows error number may come from a process that holds the file
// for a moment: a sharing or lock violation, a denied access (a file opened without delete
// sharing, or one whose deletion is pending), and a folder not yet empty during a removal.
bool isPassingHold(std::uint32_t code, Operation operation);

// One operation waits at most this long in all before its last error stands.
inline constexpr std::uint32_t kOperationLimitMs = 10'000;
// A run waits at most this long in all, summed over its operations; past it, the next refusal
// stands at once.
inline constexpr std::uint32_t kRunLimitMs = 60'000;

// The pause before the next try of an operation that has been refused `refusals` times (1 after
// the first refusal) and has waited `operation_waited_ms` so far, when the whole run (the library's
// process) has waited `run_waited_ms`: short at first, growing, never past either limit. Zero
// means: give up, the last error stands.
std::uint32_t nextPause(std::uint32_t refusals, std::uint32_t operation_waited_ms,
                        std::uint32_t run_waited_ms);

// What waiting out the holds on one operation took.
struct Waited {
  std::uint32_t refusals = 0;  // refusals by a passing hold, the last one included
  std::uint32_t ms = 0;        // the pauses' sum
};

// Tries an operation until it succeeds, fails for another reason than a passing hold, or the
// limits leave no more time. `attempt()` returns 0 or the Windows error number of the refusal;
// `pause(ms)` sleeps. `run_waited_ms` is the process's sum of pauses, which the call adds to.
// Returns the last attempt's result. The launcher and the update client both wait through this.
template <typename Attempt, typename Pause>
std::uint32_t tryWhileHeld(Operation operation, std::uint32_t& run_waited_ms, Waited& waited,
                           Attempt&& attempt, Pause&& pause) {
  std::uint32_t code = attempt();
  while (code != 0 && isPassingHold(code, operation)) {
    const std::uint32_t ms = nextPause(++waited.refusals, waited.ms, run_waited_ms);
    if (ms == 0) break;
    pause(ms);
    waited.ms += ms;
    run_waited_ms += ms;
    code = attempt();
  }
  return code;
}

// The label of the line that an operation leaves in launcher.log when it succeeded after waiting:
// "Waited out a hold:  <ms> ms, <error text of the first refusal>". Not an ending line.
inline constexpr std::string_view kWaitedLabel = "Waited out a hold: ";

}  // namespace platform::hold_policy
