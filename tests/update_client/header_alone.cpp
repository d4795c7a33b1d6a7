// The library's public headers and nothing else: each must compile on its own as C++17.
#include "update_client.h"
#include "update_client_c.h"
