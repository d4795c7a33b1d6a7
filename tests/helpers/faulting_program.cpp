// Opens launcher.log in its working folder, installs the launcher's own fatal handlers, writes a
// run record as a run does before its first move, and then faults as told: the endings that no
// run of the launcher can be made to meet on purpose.
//   faulting_program access|stack|raise|memory|abort
// "access" writes through a null pointer, "stack" recurses until the stack is gone, "raise" raises
// a structured exception of no kind the system knows, "memory" asks for more memory than there is,
// "abort" aborts. Exit status: 1 from the handlers, 2 bad arguments, 3 the log or the record
// cannot be written, 4 the fault did not end the program.
#include <cstdlib>
#include <string_view>

#include "run_log.h"
#include "run_record.h"
#include "win32_result.h"

namespace {

// Never set: the recursion has an end the compiler cannot rule out.
volatile bool stop_recursing = false;

// Each call holds a page of its own that the compiler cannot drop, and is no tail call.
[[gnu::noinline]] int recurse(volatile char* previous) {
  if (stop_recursing) return 0;
  volatile char page[4096];
  page[0] = previous != nullptr ? previous[0] : 1;
  return recurse(page) + page[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view fault = argv[1];
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  updater::run_log::installFatalHandlers();
  if (updater::run_log::open()) return 3;
  if (!updater::run_record::write("update", "")) return 3;
  updater::run_record::markFailuresFromNow();
  updater::run_log::plainLine("about to fault: " + std::string(fault));
  if (fault == "access") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  } else if (fault == "stack") {
    return recurse(nullptr);
  } else if (fault == "raise") {
    RaiseException(0xE0ABCDEF, 0, 0, nullptr);
  } else if (fault == "memory") {
    volatile char* const more_than_there_is = new char[std::size_t{1} << 62];
    more_than_there_is[0] = 1;
  } else if (fault == "abort") {
    std::abort();
  } else {
    return 2;
  }
  return 4;
}
