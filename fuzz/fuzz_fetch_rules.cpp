// The rules of a transfer from a store at a URL under arbitrary bytes: the URL taken, where a
// server's Location header leads, a 206's Content-Range, and the client's file of known hashes.
//
// The first byte picks what the rest is:
//   0  a URL: one that is taken reads back the same through its text, and holds no user name,
//      query, fragment, space or control character
//   1  a URL to come from, a line feed, then a Location header: a redirect never leads from HTTPS
//      to HTTP and, when it is followed, leads to a URL that is taken again; when the first line
//      is not a taken URL, one of a few fixed ones stands for it
//   2  a Content-Range header: a range that is read lies within the file and writes back the same
//   3  a file of known hashes: what is read writes back to a text that reads the same, and each
//      line that is read alone writes back to itself, less leading zeros

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "client_rules.h"
#include "fetch_rules.h"
#include "fuzz_check.h"

using fuzz::require;
using namespace update_client;

namespace {

bool sameUrl(const HttpUrl& a, const HttpUrl& b) {
  return a.https == b.https && a.host == b.host && a.port == b.port && a.path == b.path;
}

bool hasControlOrSpace(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f) return true;
  }
  return false;
}

// A taken URL's text is taken again as the same URL.
void readsBackThroughItsText(const HttpUrl& url, const char* property) {
  const std::optional<HttpUrl> again = parseHttpUrl(urlText(url));
  require(again.has_value() && sameUrl(*again, url), property);
}

void urlIsTakenOnlyClean(std::string_view text) {
  const std::optional<HttpUrl> url = parseHttpUrl(text);
  if (!url) return;
  readsBackThroughItsText(*url, "a taken URL's text is taken again as the same URL");
  require(looksLikeUrl(text), "a taken URL looks like a URL");
  require(!hasControlOrSpace(text), "a taken URL holds no space or control character");
  require(text.find_first_of("?#") == std::string_view::npos,
          "a taken URL holds no query or fragment");
  require(url->host.find('@') == std::string::npos, "a taken URL holds no user name");
  require(!url->host.empty() && url->host.find_first_of("/?#") == std::string::npos,
          "a taken URL's host is one name");
  require(!url->path.empty() && url->path[0] == '/', "a taken URL's path begins with a slash");
  require(url->port != 0, "a taken URL has a port");
  readsBackThroughItsText(fileUrl(*url, "channels/stable"),
                          "a store file's URL is taken again as the same URL");
}

// Stores the first line of a redirect input stands for when it is not a taken URL.
constexpr std::string_view kFixedFrom[] = {
    "https://updates.example.com/brox/channels/stable",
    "http://127.0.0.1:8080/store/objects/ab/cd",
    "https://[::1]:8443/",
    "http://h",
};

void redirectStaysSafe(std::string_view input) {
  const std::size_t feed = input.find('\n');
  const std::string_view first = input.substr(0, feed);
  const std::string_view location =
      feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
  std::optional<HttpUrl> from = parseHttpUrl(first);
  if (!from) from = parseHttpUrl(kFixedFrom[first.size() % std::size(kFixedFrom)]);
  require(from.has_value(), "the fixed URLs are taken");

  const Redirected redirected = redirectTarget(*from, location);
  const std::optional<HttpUrl> absolute = parseHttpUrl(location);
  if (redirected.refusal == RedirectRefusal::https_to_http) {
    require(from->https && absolute && !absolute->https,
            "a redirect is refused as HTTPS to HTTP only from HTTPS to an HTTP URL");
  }
  if (absolute) {
    const bool downgrade = from->https && !absolute->https;
    require(
        redirected.refusal == (downgrade ? RedirectRefusal::https_to_http : RedirectRefusal::none),
        "a redirect to a taken URL is followed unless it leaves HTTPS");
  }
  if (redirected.refusal != RedirectRefusal::none) return;

  require(!from->https || redirected.url.https, "a redirect never leads from HTTPS to HTTP");
  readsBackThroughItsText(redirected.url, "a followed redirect leads to a URL that is taken");
  if (absolute) {
    require(sameUrl(redirected.url, *absolute), "a redirect to a taken URL leads there");
  } else {
    require(redirected.url.https == from->https && redirected.url.host == from->host &&
                redirected.url.port == from->port,
            "a redirect by path stays on the same server");
  }
}

void rangeLiesInTheFile(std::string_view header) {
  const std::optional<ContentRange> range = parseContentRange(header);
  if (!range) return;
  require(range->first <= range->last, "a range's first byte is not after its last");
  require(!range->size || range->last < *range->size, "a range ends within the file");
  const std::string text = "bytes " + std::to_string(range->first) + "-" +
                           std::to_string(range->last) + "/" +
                           (range->size ? std::to_string(*range->size) : std::string("*"));
  const std::optional<ContentRange> again = parseContentRange(text);
  require(again.has_value() && again->first == range->first && again->last == range->last &&
              again->size == range->size,
          "a range that is read writes back as the same range");
}

// A number's digits without their leading zeros.
std::string_view withoutLeadingZeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(0, digits.empty() ? 0 : 1)
                                         : digits.substr(first);
}

// A line that is read alone writes back to itself with the numbers' leading zeros dropped, so
// that no size or time is read as another number.
void lineWritesBackItself(std::string_view line) {
  const KnownHashes hashes = readKnownHashes(line);
  if (hashes.empty()) return;
  std::string expected;
  std::string_view rest = line;
  for (int field = 0; field < 3; ++field) {
    const std::size_t tab = rest.find('\t');
    require(tab != std::string_view::npos, "a line that is read has four fields");
    const std::string_view value = rest.substr(0, tab);
    expected += field == 0 ? value : withoutLeadingZeros(value);
    expected += '\t';
    rest.remove_prefix(tab + 1);
  }
  expected += rest;
  expected += '\n';
  require(knownHashesText(hashes) == expected, "a line that is read writes back to itself");
}

void knownHashesReadBack(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t feed = std::min(rest.find('\n'), rest.size());
    lineWritesBackItself(rest.substr(0, feed));
    rest.remove_prefix(std::min(feed + 1, rest.size()));
  }
  const KnownHashes hashes = readKnownHashes(text);
  for (const auto& [entry, known] : hashes) {
    require(!entry.empty() && entry.find('\n') == std::string::npos,
            "a known entry is one line and not empty");
    require(known.sha256.size() == 64 &&
                known.sha256.find_first_not_of("0123456789abcdef") == std::string::npos,
            "a known hash is 64 lower-case hex digits");
  }
  require(readKnownHashes(knownHashesText(hashes)) == hashes,
          "known hashes that are read write back to a text that reads the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      urlIsTakenOnlyClean(text);
      break;
    case 1:
      redirectStaysSafe(text);
      break;
    case 2:
      rangeLiesInTheFile(text);
      break;
    default:
      knownHashesReadBack(text);
      break;
  }
  return 0;
}
