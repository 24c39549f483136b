/*
 * Checks two lookups of the HTTP client against tables of inputs, without sending a request:
 * whether a parsed download address points at this machine, and which reason phrase belongs to a
 * status code.
 */
#include "updater/http_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane {
namespace {

TEST(DownloadUrlTest, KnowsAnAddressOnThisMachine) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1/build", true},
      {"http://127.0.0.1:8080/build", true},
      {"https://127.1.2.3/build", true},
      {"http://localhost/build", true},
      {"https://LOCALHOST:443/", true},
      {"https://[::1]:8443/build", true},
      {"https://127.0.0.1.example.com/build", false},
      // Short and decimal forms, as the parser writes them back.
      {"https://127.0.0/build", true},
      {"https://2130706433/build", true},
      {"https://128.0.0.1/build", false},
      {"https://localhost.example.com/build", false},
      {"https://[::2]/build", false},
      {"https://updates.example.com/build", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = DownloadUrl::parse(c.url);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->is_loopback(), c.loopback);
  }
}

TEST(HttpReasonPhraseTest, NamesTheStandardCodesOnly) {
  struct Case {
    long status;
    std::string_view phrase;
  };
  // Codes without a phrase give an empty text: those below 100 or above 511, negative ones, and
  // gaps inside the range such as 306.
  const Case cases[] = {
      {100, "Continue"},
      {226, "IM Used"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {511, "Network Authentication Required"},
      {-1, ""},
      {0, ""},
      {99, ""},
      {306, ""},
      {512, ""},
      {599, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(http_reason_phrase(c.status), c.phrase);
  }
}

}  // namespace
}  // namespace quorvane
