// Winsock beside the build's windows.h, and an owner for a socket, for the test server and the
// tests that talk to it.
#pragma once

#include "handle.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

struct SocketKind {
  using Handle = SOCKET;
  static Handle none() { return INVALID_SOCKET; }
  static void close(Handle handle) { ::closesocket(handle); }
};
using UniqueSocket = Owner<SocketKind>;

}  // namespace platform
