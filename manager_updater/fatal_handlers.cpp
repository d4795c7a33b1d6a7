/*
 * Leads running out of memory, std::terminate and SIGABRT to one ending, endWith, which writes a
 * log line through the stored sink and exits.
 */
#include "fatal_handlers.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

namespace updater::fatal_handlers {
namespace {

Sink installed{};

[[noreturn]] void endWith(std::string_view message) {
  char line[kLogPrefixLength + 64];
  installed.write(std::string_view(line, formLineInto(installed.now(), message, line)));
  installed.end(1);
  std::_Exit(1);  // only if the sink's end returned after all
}

void onOutOfMemory() { endWith(kOutOfMemory); }

void onTerminate() {
  // Rethrown to tell bad_alloc from the rest; without a current exception, the bare throw would
  // call std::terminate again.
  if (std::current_exception()) {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      endWith(kOutOfMemory);
    } catch (...) {
    }
  }
  endWith(kAbnormalTermination);
}

extern "C" void onAbortSignal(int) { endWith(kAbnormalTermination); }

}  // namespace

void install(const Sink& sink) {
  // Stored first, since a handler calls through it once registered.
  installed = sink;
  std::set_new_handler(onOutOfMemory);
  std::set_terminate(onTerminate);
  std::signal(SIGABRT, onAbortSignal);
}

}  // namespace updater::fatal_handlers
