// The library's own commitStepDone, alone in its file: a test program that defines one keeps this
// file out of its link.
#include "client_state.h"

namespace update_client {

void commitStepDone(std::string_view) {}

}  // namespace update_client
