/* The library's C header and nothing else: it must compile on its own as C89 and as C99. */
#include "update_client_c.h"
