#include "updater/update_offer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(IsNewerVersionTest, ComparesDottedNumbers) {
  struct Case {
    const char* current;
    const char* available;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.0", "v1.2.1", true},
      {"1.2.0", "1.2", false},
      {"1.2.0", "1.2.0.0", false},
      {"1.2.0", "vv1.3", true},
      {"1.2", "V1.3", true},   // "V1" is not a number and is skipped: [3]
      {"1.2", "1.x.3", true},  // [1, 3] against [1, 2]
      {"1.2.0", "1.2.0", false},
      {"1.2.1", "1.2.0", false},
      {"1.10", "1.9", false},
      {"1.9", "1.10", true},
      {"  1.2.0\t", "\n1.2.1 ", true},
      {"1.2.0", "1.2.0.1", true},
      {"1.2.0.1", "1.2", false},
      {"1.2", "1.+3", true},    // one leading "+" is allowed
      {"1.2", "1.++3", false},  // two are not: [1]
      {"1.2", "1.-3", false},   // [1]
      {"1.2", "1.+.2", false},  // a lone "+" is skipped: [1, 2]
      {"1.2", "1..2", false},   // empty pieces are skipped
      {"1.2", "1.2.", false},
      {"1.2", "1.2-beta", false},              // "2-beta" is skipped: [1]
      {"1.2", "1.3-beta", false},              // [1] against [1, 2]
      {"1", "1.18446744073709551615", true},   // largest 64-bit value
      {"1", "1.18446744073709551616", false},  // too large, skipped
      {"18446744073709551614", "18446744073709551615", true},
      {"", "0.0.1", true},
      {"", "", false},
      {"garbage", "0", false},
      {"garbage", "v", false},
      {"1.2", "v 1.3", true},  // "v" removed first, then " 1" skipped: [3]
      {"v1.2", "1.2", false},
      {"1.2", "١.٣", false},  // Arabic-Indic digits are not digits here
      {"2.0", "10.0", true},
      {"0.9.9", "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("current=\"") + c.current + "\" available=\"" +
                 c.available + "\"");
    EXPECT_EQ(is_newer_version(c.current, c.available), c.newer);
  }
}

TEST(DownloadUrlRuleTest, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.com/quorvane.exe", true},
      {"https://127.0.0.1:8443/build", true},
      {"https://user@updates.example.com/build", true},
      {"HTTPS://updates.example.com/quorvane.exe", false},
      {"Https://updates.example.com/quorvane.exe", false},
      {"https:/updates.example.com/x", false},
      {"https:updates.example.com", false},
      {" https://updates.example.com/x", false},
      {"http://updates.example.com/quorvane.exe", false},
      {"ftp://updates.example.com/quorvane.exe", false},
      {"file:///tmp/quorvane.exe", false},
      {"updates.example.com/quorvane.exe", false},
      {"", false},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080/build", true},
      {"http://127.0.0.1/build", true},
      {"http://127.0.0.1?x=1", true},
      {"http://127.0.0.1#part", true},
      {"http://localhost", true},
      {"http://localhost/build", true},
      {"http://localhost:8080", true},
      {"http://localhost.evil.example/build", false},
      {"http://localhostevil.example/build", false},
      {"http://localhost-evil/build", false},
      {"http://localhost_/build", false},
      {"http://127.0.0.1.evil.example/build", false},
      {"http://127.0.0.10/build", false},
      {"http://127.0.0.2/build", false},
      {"HTTP://localhost/build", false},
      {"http://LOCALHOST/build", false},
      {"http://Localhost/build", false},
      {"http://[::1]/build", false},
      // User-info tricks: the text starts like loopback, the host is not.
      {"http://localhost:8080@evil.example/x", false},
      {"http://localhost:@evil.example/x", false},
      {"http://localhost:80@127.0.0.1/x", false},
      {"http://127.0.0.1@evil", false},
      {"http://127.0.0.1:@evil/", false},
      {"http://127.0.0.1:8080@evil.example/x", false},
      {"http://localhost:x@evil.example/x", false},
      {"http://localhost\\@evil.example/x", false},
      {"http://localhost%40evil.example/x", false},
      // Loopback still, with an "@" after the host's end.
      {"http://localhost/x@evil.example", true},
      {"http://localhost?next=@evil.example", true},
      {"http://localhost#@evil.example", true},
      // Looks like loopback but does not parse: refused, not guessed at.
      {"http://localhost:99999/build", false},
      {"http://localhost:80:80/build", false},
      {"http://127.0.0.1:8080 /build", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("url=\"") + c.url + "\"");
    EXPECT_EQ(is_allowed_download_url(c.url), c.allowed);
  }
}

TEST(ParseUpdateOfferTest, ReadsEveryField) {
  auto offer = parse_update_offer(R"({
    "version_available": "v1.4.0",
    "download_url": "https://updates.example.com/quorvane",
    "sha256": "AB12",
    "mandatory": true,
    "signature_hex": "00ff",
    "release_notes": "ignored"
  })");
  ASSERT_TRUE(offer.has_value()) << offer.error().message();
  EXPECT_EQ(offer->version_available, "v1.4.0");
  EXPECT_EQ(offer->download_url, "https://updates.example.com/quorvane");
  EXPECT_EQ(offer->sha256, "AB12");
  EXPECT_TRUE(offer->mandatory);
  EXPECT_EQ(offer->signature_hex, "00ff");
}

TEST(ParseUpdateOfferTest, SignatureIsOptional) {
  const char* texts[] = {
      R"({"version_available":"1","download_url":"u","sha256":" s ","mandatory":false})",
      R"({"version_available":"1","download_url":"u","sha256":" s ","mandatory":false,"signature_hex":null})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto offer = parse_update_offer(text);
    ASSERT_TRUE(offer.has_value()) << offer.error().message();
    EXPECT_FALSE(offer->signature_hex.has_value());
    EXPECT_EQ(offer->sha256, " s ");  // kept exactly as sent
    EXPECT_FALSE(offer->mandatory);
  }
}

TEST(ParseUpdateOfferTest, RefusesMalformedOffers) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "Update offer is not valid JSON"},
      {"{", "Update offer is not valid JSON"},
      {"{\"version_available\":\"1\",}", "Update offer is not valid JSON"},
      {"{\"version_available\":\"\xff\"}", "Update offer is not valid JSON"},
      {"[]", "Update offer must be a JSON object"},
      {"\"offer\"", "Update offer must be a JSON object"},
      {"null", "Update offer must be a JSON object"},
      {"{}", "Update offer lacks the field 'version_available'"},
      {R"({"version_available":1.5,"download_url":"u","sha256":"s","mandatory":false})",
       "Update offer field 'version_available' must be a string"},
      {R"({"version_available":"1","sha256":"s","mandatory":false})",
       "Update offer lacks the field 'download_url'"},
      {R"({"version_available":"1","download_url":["u"],"sha256":"s","mandatory":false})",
       "Update offer field 'download_url' must be a string"},
      {R"({"version_available":"1","download_url":"u","mandatory":false})",
       "Update offer lacks the field 'sha256'"},
      {R"({"version_available":"1","download_url":"u","sha256":null,"mandatory":false})",
       "Update offer field 'sha256' must be a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"s"})",
       "Update offer lacks the field 'mandatory'"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":"yes"})",
       "Update offer field 'mandatory' must be a boolean"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":0})",
       "Update offer field 'mandatory' must be a boolean"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":false,"signature_hex":12})",
       "Update offer field 'signature_hex' must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto offer = parse_update_offer(c.text);
    ASSERT_FALSE(offer.has_value());
    EXPECT_EQ(offer.error().message(), c.message);
  }
}

TEST(ParseUpdateOfferTest, ReadsOffersOfUpToOneMebibyte) {
  const std::string offer =
      R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":false})";
  const std::string at_limit =
      offer + std::string(MAX_OFFER_BYTES - offer.size(), ' ');
  EXPECT_EQ(MAX_OFFER_BYTES, 1048576u);
  EXPECT_TRUE(parse_update_offer(at_limit).has_value());
  auto over = parse_update_offer(at_limit + " ");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "Update offer is larger than 1 MiB");
}

}  // namespace
}  // namespace quorvane
