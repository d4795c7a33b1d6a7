// The pure decisions of a transfer from a store at a URL: which URLs are taken, where a file of
// the store and a redirect lead, what a 206 answer covers, which failures are tried again, and
// when a transfer is too slow to go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update_client {

struct HttpUrl {
  bool https = false;
  std::string host;  // as written, IPv6 in brackets
  std::uint16_t port = 0;
  std::string path;  // from its "/"
};

// An http:// or https:// URL with a host, an optional port and path, and nothing else: a user
// name or password (a secret in the clear), a query, a fragment, a space or a control character
// is refused.
std::optional<HttpUrl> parseHttpUrl(std::string_view url);
bool looksLikeUrl(std::string_view store);  // begins with a scheme and "://"
std::string urlText(const HttpUrl& url);
// The URL of a store's file ("channels/stable") under the store's URL.
HttpUrl fileUrl(const HttpUrl& store, std::string_view file);

enum class RedirectRefusal { none, not_http, https_to_http, unparsable };
struct Redirected {
  HttpUrl url;
  RedirectRefusal refusal = RedirectRefusal::none;
};
// Where a Location header leads from `from`: an absolute http(s) URL, a path from the root, or
// one relative to `from`'s folder. Never from HTTPS to HTTP.
Redirected redirectTarget(const HttpUrl& from, std::string_view location);
bool isRedirect(std::uint32_t status);
// A status worth another attempt: the server's trouble, not the request's.
bool isPassingStatus(std::uint32_t status);
// A WinHTTP error worth another attempt: not a certificate refused, nor a URL that WinHTTP
// cannot take, which the next attempt would meet again.
bool isPassingTransferError(std::uint32_t error);

// "bytes A-B/SIZE" of a 206 answer.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> size;  // none for "*"
};
std::optional<ContentRange> parseContentRange(std::string_view header);

// Whether a transfer goes fast enough: at least `min_bytes_per_second` over each window of
// `window_ms` milliseconds, counted from the window's start.
class RateWindow {
 public:
  RateWindow(std::uint32_t min_bytes_per_second, std::uint32_t window_ms, std::uint64_t now_ms)
      : min_bytes_per_second_(min_bytes_per_second), window_ms_(window_ms), start_ms_(now_ms) {}
  // Counts `bytes` that came at `now_ms`; false once a whole window brought too few.
  bool fastEnough(std::uint64_t bytes, std::uint64_t now_ms);

 private:
  std::uint32_t min_bytes_per_second_;
  std::uint32_t window_ms_;
  std::uint64_t start_ms_;
  std::uint64_t bytes_ = 0;
};

}  // namespace update_client
