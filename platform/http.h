// GET requests with WinHTTP, one at a time, as the update client fetches a release store: the
// system's proxy settings, timeouts for the connection and for a stalled transfer, automatic
// redirects off (the caller follows them, within its bound and never from HTTPS to HTTP).
#pragma once

#include <cstdint>
#include <string>

#include "handle.h"

#include <winhttp.h>

namespace platform {

struct InternetKind {
  using Handle = HINTERNET;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = Owner<InternetKind>;

// The WinHTTP call that failed and its error number; `function` is null on success.
struct HttpFailure {
  const char* function = nullptr;
  std::uint32_t error = 0;
  bool ok() const { return function == nullptr; }
};

struct HttpTimeouts {
  std::uint32_t connect_ms = 0;  // 0: no limit
  std::uint32_t stall_ms = 0;    // no byte for this long; 0: no limit
};

// A session for one series of transfers.
HttpFailure openHttpSession(const HttpTimeouts& timeouts, UniqueInternet* session);

struct HttpTarget {
  bool https = false;
  std::wstring host;
  std::uint16_t port = 0;
  std::wstring path;
};

// What a response's headers say.
struct HttpResponse {
  std::uint32_t status = 0;
  bool has_length = false;
  std::uint64_t content_length = 0;
  std::string content_range;  // "" when none
  std::string location;       // "" when none
};

// An open request whose headers have come; its body is read with readHttpBody.
struct HttpExchange {
  UniqueInternet connection;
  UniqueInternet request;
  HttpResponse response;
};

// A GET of `target`, from byte `range_start` on when it is above 0, sent and its headers read.
HttpFailure sendHttpGet(HINTERNET session, const HttpTarget& target, std::uint64_t range_start,
                        const HttpTimeouts& timeouts, HttpExchange* exchange);
// Up to `capacity` bytes of the body into `buffer`; *read is 0 at its end.
HttpFailure readHttpBody(HINTERNET request, char* buffer, std::uint32_t capacity,
                         std::uint32_t* read);

// WinHTTP's message for one of its error numbers (12001 to 12192), the system's for another
// number or one that WinHTTP has no message for.
std::string httpErrorMessage(std::uint32_t error);

}  // namespace platform
