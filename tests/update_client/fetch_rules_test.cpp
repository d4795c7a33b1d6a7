#include "fetch_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace update_client {
namespace {

struct UrlCase {
  std::string url;
  std::optional<std::string> taken;  // urlText of the parsed URL; none when refused
};

TEST(ParseHttpUrl, TakesHttpAndHttpsWithAHostAndRefusesTheRest) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080/store", "http://127.0.0.1:8080/store"},
      {"HTTPS://updates.example.com/brox/stable/", "https://updates.example.com/brox/stable/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"https://[::1]:8443/s", "https://[::1]:8443/s"},
      {"ftp://example.com/store", std::nullopt},
      {"file:///C:/store", std::nullopt},
      {"http://user:secret@example.com/store", std::nullopt},
      {"http://example.com/store?token=1", std::nullopt},
      {"http://example.com/store#part", std::nullopt},
      {"http://example.com/a b", std::nullopt},
      {"http://example.com\\store", std::nullopt},
      {"http:///store", std::nullopt},
      {"http://example.com:/store", std::nullopt},
      {"http://example.com:0/store", std::nullopt},
      {"http://example.com:65536/store", std::nullopt},
      {"http://example.com:8o/store", std::nullopt},
      {"http://[::1/store", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    const std::optional<HttpUrl> url = parseHttpUrl(c.url);
    EXPECT_EQ(url.has_value(), c.taken.has_value()) << c.url;
    if (url && c.taken) {
      EXPECT_EQ(urlText(*url), *c.taken) << c.url;
    }
  }
}

TEST(LooksLikeUrl, TellsAUrlFromAFolder) {
  EXPECT_TRUE(looksLikeUrl("http://x/"));
  EXPECT_TRUE(looksLikeUrl("ftp://x/"));
  EXPECT_FALSE(looksLikeUrl("C:\\stores\\brox"));
  EXPECT_FALSE(looksLikeUrl("\\\\server\\share\\store"));
  EXPECT_FALSE(looksLikeUrl("stores/http://x"));
}

TEST(FileUrl, PutsTheFileUnderTheStoreWithOneSlash) {
  EXPECT_EQ(urlText(fileUrl(*parseHttpUrl("http://h/store"), "channels/stable")),
            "http://h/store/channels/stable");
  EXPECT_EQ(urlText(fileUrl(*parseHttpUrl("http://h/store/"), "keys/2")), "http://h/store/keys/2");
  EXPECT_EQ(urlText(fileUrl(*parseHttpUrl("http://h"), "objects/ab")), "http://h/objects/ab");
}

struct RedirectCase {
  std::string from;
  std::string location;
  std::optional<std::string> to;  // none when refused with `refusal`
  RedirectRefusal refusal = RedirectRefusal::none;
};

TEST(RedirectTarget, FollowsHttpLocationsAndNeverLeavesHttps) {
  const RedirectCase cases[] = {
      {"http://a/s/channels/x", "http://b:81/t/channels/x", "http://b:81/t/channels/x"},
      {"http://a/s/channels/x", "https://b/t/x", "https://b/t/x"},
      {"https://a/s/x", "https://b/t/x", "https://b/t/x"},
      {"https://a/s/x", "/other/x", "https://a/other/x"},
      {"http://a:8080/s/channels/x", "y", "http://a:8080/s/channels/y"},
      {"http://a/s/x", "../t/x", "http://a/s/../t/x"},
      {"https://a/s/x", "http://b/t/x", std::nullopt, RedirectRefusal::https_to_http},
      {"https://a/s/x", "HTTP://a/s/x", std::nullopt, RedirectRefusal::https_to_http},
      {"http://a/s/x", "ftp://b/x", std::nullopt, RedirectRefusal::not_http},
      {"http://a/s/x", "file:///C:/x", std::nullopt, RedirectRefusal::not_http},
      {"http://a/s/x", "", std::nullopt, RedirectRefusal::unparsable},
      {"http://a/s/x", "//evil/x", std::nullopt, RedirectRefusal::unparsable},
      {"http://a/s/x", "http://u:p@b/x", std::nullopt, RedirectRefusal::unparsable},
      {"http://a/s/x", "/x?y", std::nullopt, RedirectRefusal::unparsable},
  };
  for (const RedirectCase& c : cases) {
    const Redirected redirected = redirectTarget(*parseHttpUrl(c.from), c.location);
    EXPECT_EQ(redirected.refusal, c.refusal) << c.from << " -> " << c.location;
    if (c.to) {
      EXPECT_EQ(urlText(redirected.url), *c.to) << c.from << " -> " << c.location;
    }
  }
}

TEST(HttpStatus, RedirectsAndPassingTroubleAreKnown) {
  for (const std::uint32_t status : {301u, 302u, 303u, 307u, 308u}) EXPECT_TRUE(isRedirect(status));
  for (const std::uint32_t status : {200u, 206u, 304u, 404u}) EXPECT_FALSE(isRedirect(status));
  for (const std::uint32_t status : {500u, 502u, 503u, 504u, 408u, 429u}) {
    EXPECT_TRUE(isPassingStatus(status)) << status;
  }
  for (const std::uint32_t status : {400u, 401u, 403u, 404u, 410u, 416u}) {
    EXPECT_FALSE(isPassingStatus(status)) << status;
  }
}

TEST(TransferError, ACertificateRefusedIsNotTriedAgain) {
  for (const std::uint32_t error : {12002u, 12029u, 12030u, 12007u, 10060u}) {
    EXPECT_TRUE(isPassingTransferError(error)) << error;  // timeout, no connection, cut, no name
  }
  for (const std::uint32_t error : {12045u, 12157u, 12175u, 12037u, 12038u, 12005u}) {
    EXPECT_FALSE(isPassingTransferError(error)) << error;
  }
}

struct RangeCase {
  std::string header;
  std::optional<ContentRange> range;
};

TEST(ParseContentRange, ReadsTheBytesOfA206) {
  const RangeCase cases[] = {
      {"bytes 100-199/200", ContentRange{100, 199, 200}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
      {"bytes 100-199/150", std::nullopt},
      {"bytes 9-5/20", std::nullopt},
      {"bytes */200", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes 1-2", std::nullopt},
      {"bytes -1-2/3", std::nullopt},
      {"", std::nullopt},
  };
  for (const RangeCase& c : cases) {
    const std::optional<ContentRange> range = parseContentRange(c.header);
    ASSERT_EQ(range.has_value(), c.range.has_value()) << c.header;
    if (!range) continue;
    EXPECT_EQ(range->first, c.range->first) << c.header;
    EXPECT_EQ(range->last, c.range->last) << c.header;
    EXPECT_EQ(range->size, c.range->size) << c.header;
  }
}

TEST(RateWindow, EndsATrickleOnlyOnceAWholeWindowBroughtTooLittle) {
  RateWindow rate(1000, 2000, 10'000);  // 2000 bytes every 2 s
  EXPECT_TRUE(rate.fastEnough(10, 10'500));
  EXPECT_TRUE(rate.fastEnough(10, 11'999));  // the window is not over
  EXPECT_FALSE(rate.fastEnough(10, 12'000));

  RateWindow steady(1000, 2000, 0);
  for (std::uint64_t now = 100; now <= 10'000; now += 100) {
    EXPECT_TRUE(steady.fastEnough(100, now)) << now;  // exactly the minimum
  }

  RateWindow none(0, 2000, 0);
  EXPECT_TRUE(none.fastEnough(0, 1'000'000));
}

}  // namespace
}  // namespace update_client
