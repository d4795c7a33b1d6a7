/*
 * Takes apart and judges the text and numbers of an HTTP transfer without doing any network work
 * itself. parseHttpUrl turns a string into an HttpUrl, from which fileUrl and redirectTarget build
 * further ones and urlText makes text again. Input that does not fit comes back as nullopt or as a
 * RedirectRefusal. The functions keep nothing between calls; only RateWindow does, so each
 * transfer needs its own.
 */
#include "fetch_rules.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace update_client {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  // The parameter is unsigned char because std::tolower is undefined for a negative value, which a
  // plain char above 0x7f can be.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Fifteen digits stay below 10^15, so the multiplication below cannot overflow. Leading zeros
  // count towards the fifteen.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The folder of a path, with its last "/".
std::string_view folderOf(std::string_view path) { return path.substr(0, path.rfind('/') + 1); }

}  // namespace

bool looksLikeUrl(std::string_view store) {
  const std::size_t colon = store.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](unsigned char c) { return std::isalpha(c) != 0; });
}

std::optional<HttpUrl> parseHttpUrl(std::string_view url) {
  // Checked over the whole URL before it is split, so host, port and path need no check of their
  // own for these bytes.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) {
        return c <= ' ' || c == 0x7f || c == '?' || c == '#' || c == '\\';
      })) {
    return std::nullopt;
  }
  HttpUrl parsed;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  parsed.https = scheme == "https";
  std::string_view rest = url.substr(colon + 3);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  parsed.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Only the authority is searched, so an "@" in the path is still allowed.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    // The colons of an IPv6 address are not port separators, so the host ends at the bracket:
    // "[::1]:8080" gives host "[::1]" and port "8080".
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed.host = std::string(authority.substr(0, close + 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t port_colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
  }
  if (parsed.host.empty() || parsed.host == "[]") return std::nullopt;
  parsed.port = parsed.https ? 443 : 80;
  // An empty port has two causes: no ":" at all, which keeps the default, or a ":" with nothing
  // after it, which shows as an authority longer than the host.
  if (!port.empty()) {
    const std::optional<std::uint64_t> number = decimal(port);
    if (!number || *number == 0 || *number > 65535) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(*number);
  } else if (authority.size() > parsed.host.size()) {
    return std::nullopt;  // a ":" without a port
  }
  return parsed;
}

std::string urlText(const HttpUrl& url) {
  std::string text = url.https ? "https://" : "http://";
  text += url.host;
  if (url.port != (url.https ? 443 : 80)) {
    text += ':';
    text += std::to_string(url.port);
  }
  text += url.path;
  return text;
}

HttpUrl fileUrl(const HttpUrl& store, std::string_view file) {
  HttpUrl url = store;
  // Store paths "/a" and "/a/" both lead to "/a/channels/stable".
  if (url.path.empty() || url.path.back() != '/') url.path += '/';
  url.path += file;
  return url;
}

Redirected redirectTarget(const HttpUrl& from, std::string_view location) {
  Redirected redirected;
  if (location.empty()) {
    redirected.refusal = RedirectRefusal::unparsable;
  } else if (looksLikeUrl(location)) {
    const std::optional<HttpUrl> url = parseHttpUrl(location);
    const std::string scheme = lower(location.substr(0, location.find("://")));
    if (scheme != "http" && scheme != "https") {
      redirected.refusal = RedirectRefusal::not_http;
    } else if (!url) {
      redirected.refusal = RedirectRefusal::unparsable;
    } else if (from.https && !url->https) {
      redirected.refusal = RedirectRefusal::https_to_http;
    } else {
      redirected.url = *url;
    }
  } else if (location.substr(0, 2) == "//" ||
             std::any_of(location.begin(), location.end(), [](unsigned char c) {
               return c <= ' ' || c == 0x7f || c == '?' || c == '#' || c == '\\';
             })) {
    // "//host/a" names another host and must not be taken for a path on this one. The byte check
    // is repeated here because a bare path does not go through parseHttpUrl.
    redirected.refusal = RedirectRefusal::unparsable;
  } else {
    // Scheme, host and port stay those of `from`, so this branch cannot leave HTTPS. From "/a/b",
    // the location "c" leads to "/a/c" and "/c" to "/c".
    redirected.url = from;
    redirected.url.path = location[0] == '/'
                              ? std::string(location)
                              : std::string(folderOf(from.path)) + std::string(location);
  }
  return redirected;
}

bool isRedirect(std::uint32_t status) {
  // Other 3xx answers, such as 304, are not redirects to follow.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isPassingStatus(std::uint32_t status) {
  // 408 (request timeout) and 429 (too many requests) are the 4xx answers that time alone can
  // cure.
  return status >= 500 || status == 408 || status == 429;
}

bool isPassingTransferError(std::uint32_t error) {
  // WinHTTP's numbers (winhttp.h), which this file does not include.
  constexpr std::uint32_t kFinal[] = {
      12005,  // ERROR_WINHTTP_INVALID_URL
      12006,  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
      12037,  // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
      12038,  // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
      12044,  // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED
      12045,  // ERROR_WINHTTP_SECURE_INVALID_CA
      12057,  // ERROR_WINHTTP_SECURE_CERT_REV_FAILED
      12157,  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR: Wine's for a certificate refused
      12169,  // ERROR_WINHTTP_SECURE_INVALID_CERT
      12170,  // ERROR_WINHTTP_SECURE_CERT_REVOKED
      12175,  // ERROR_WINHTTP_SECURE_FAILURE
      12179,  // ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE
  };
  // The list names the final errors, so a number that is not in it counts as worth another
  // attempt.
  return std::find(std::begin(kFinal), std::end(kFinal), error) == std::end(kFinal);
}

std::optional<ContentRange> parseContentRange(std::string_view header) {
  constexpr std::string_view kUnit = "bytes ";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  header.remove_prefix(kUnit.size());
  const std::size_t dash = header.find('-');
  const std::size_t slash = header.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  ContentRange range;
  const auto first = decimal(header.substr(0, dash));
  // For "0-99/200" the dash is at 1 and the slash at 4, so two characters are taken: "99".
  const auto last = decimal(header.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  range.first = *first;
  range.last = *last;
  const std::string_view size = header.substr(slash + 1);
  if (size != "*") {
    range.size = decimal(size);
    // `last` is inclusive, so the size must be greater: "0-99/100" is taken, "0-99/99" refused.
    if (!range.size || *range.size <= range.last) return std::nullopt;
  }
  return range;
}

bool RateWindow::fastEnough(std::uint64_t bytes, std::uint64_t now_ms) {
  // Counted before any return, so bytes that come in mid-window are there when it is judged. A
  // zero rate or window turns the test off.
  bytes_ += bytes;
  if (min_bytes_per_second_ == 0 || window_ms_ == 0 || now_ms < start_ms_ + window_ms_) {
    return true;
  }
  // Widened to 64 bits before multiplying: 1000 bytes a second over 30000 ms needs 30000 bytes,
  // but larger settings would overflow 32.
  const std::uint64_t needed = std::uint64_t{min_bytes_per_second_} * window_ms_ / 1000;
  if (bytes_ < needed) return false;
  // The next window begins at this call, not at the old window's end, and a surplus of bytes is
  // not carried into it.
  start_ms_ = now_ms;
  bytes_ = 0;
  return true;
}

}  // namespace update_client
