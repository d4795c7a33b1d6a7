// The library's public header and nothing else: it must compile on its own as C++17.
#include "update_client.h"
