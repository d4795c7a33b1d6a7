#include "fatal_handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace updater {
namespace {

// The handlers as the launcher installs them, with standard error in place of the log.
void installToStandardError() {
  fatal_handlers::install({
      [] { return LocalTime{2024, 3, 4, 5, 6, 7}; },
      [](std::string_view line) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        static_cast<void>(written);
      },
      [](int status) { std::_Exit(status); },
  });
}

// Lets an exception escape a function that may not throw: std::terminate with it in flight.
template <typename Exception>
[[noreturn]] void throwCopy(const Exception& exception) {
  throw exception;
}

template <typename Exception>
void escape(const Exception& exception) {
  [&]() noexcept { throwCopy(exception); }();
}

// Each way the runtime can end a run abnormally ends it with status 1 and its own dated line.
TEST(FatalHandlersDeathTest, EachEndingWritesItsLineAndEndsWithStatusOne) {
  const std::string out_of_memory = "^2024/03/04 05:06:07 Fatal error: out of memory\n$";
  const std::string abnormal = "^2024/03/04 05:06:07 Fatal error: abnormal termination\n$";

  // What operator new calls when the allocator has no memory left.
  EXPECT_EXIT((installToStandardError(), std::get_new_handler()()), ::testing::ExitedWithCode(1),
              out_of_memory);
  EXPECT_EXIT((installToStandardError(), escape(std::bad_alloc())), ::testing::ExitedWithCode(1),
              out_of_memory);
  EXPECT_EXIT((installToStandardError(), escape(std::bad_array_new_length())),
              ::testing::ExitedWithCode(1), out_of_memory);
  EXPECT_EXIT((installToStandardError(), escape(std::runtime_error("x"))),
              ::testing::ExitedWithCode(1), abnormal);
  EXPECT_EXIT((installToStandardError(), std::terminate()), ::testing::ExitedWithCode(1), abnormal);
  EXPECT_EXIT((installToStandardError(), std::abort()), ::testing::ExitedWithCode(1), abnormal);
}

}  // namespace
}  // namespace updater
