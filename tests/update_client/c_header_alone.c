/* The library's C header and nothing else: it must compile on its own as C89 to C11, and as C++98
 * to C++20 (this file is compiled as both), and each struct's _INIT macro must give every field,
 * or -Wmissing-field-initializers (in -Wextra) fails the build. */
#include "update_client_c.h"

size_t initialisedSizes(void);

size_t initialisedSizes(void) {
  uc_at_start_result start = UC_AT_START_RESULT_INIT;
  uc_started_result started = UC_STARTED_RESULT_INIT;
  uc_replaced replaced = UC_REPLACED_INIT;
  uc_commit_options options = UC_COMMIT_OPTIONS_INIT;
  return start.struct_size + started.struct_size + replaced.struct_size + options.struct_size;
}
