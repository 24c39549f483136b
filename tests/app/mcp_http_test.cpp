// The pure pieces of the HTTP server's set-up: the address an --http value
// names, which hosts are this machine's loopback (the Origin and Host
// checks and the refusal to serve elsewhere without a token rest on it),
// and what a token file may hold. The server itself is tested end to end
// by tests/mcp/http_transport.test.mjs.
#include "app/mcp/mcp_http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane {
namespace {

TEST(ParseHttpAddress, AddressesAndPorts) {
  // `host` is the bare address as expected after parsing, so an IPv6 one is written without the
  // brackets it needs in `text`.
  struct Case {
    std::string_view text;
    std::string_view host;
    uint16_t port;
  };
  for (const Case& c : {
           Case{"8080", "127.0.0.1", 8080},
           Case{"0", "127.0.0.1", 0},
           Case{"65535", "127.0.0.1", 65535},
           Case{"127.0.0.1:80", "127.0.0.1", 80},
           Case{"0.0.0.0:8080", "0.0.0.0", 8080},
           Case{"[::1]:8080", "::1", 8080},
           Case{"[::]:1", "::", 1},
           Case{"localhost:3000", "localhost", 3000},
       }) {
    SCOPED_TRACE(c.text);
    const auto address = parse_http_address(c.text);
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(ParseHttpAddress, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The port message quotes only the part read as a port: "host:" yields an empty quotation, and "
  // 80" keeps its blank. Without brackets "::1:80" is ambiguous, since its last group could be
  // part of the address, so it gets a message that shows the form to use.
  for (const Case& c : {
           Case{"", "not a port number (0 to 65535): \"\""},
           Case{"65536", "not a port number (0 to 65535): \"65536\""},
           Case{"-1", "not a port number (0 to 65535): \"-1\""},
           Case{"80x", "not a port number (0 to 65535): \"80x\""},
           Case{"host:", "not a port number (0 to 65535): \"\""},
           Case{" 80", "not a port number (0 to 65535): \" 80\""},
           Case{":80", "no address before the port's colon"},
           Case{"[]:80", "no address before the port's colon"},
           Case{"::1:80", "an IPv6 address goes in brackets: [::1]:PORT"},
       }) {
    SCOPED_TRACE(c.text);
    const auto address = parse_http_address(c.text);
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().message(), c.message);
  }
}

TEST(IsLoopbackHost, OnlyThisMachine) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  for (const Case& c : {
           Case{"localhost", true},
           Case{"LocalHost", true},
           Case{"127.0.0.1", true},
           Case{"127.255.0.9", true},
           Case{"::1", true},
           Case{"[::1]", true},
           Case{"0.0.0.0", false},
           Case{"::", false},
           Case{"[::]", false},
           Case{"10.0.0.1", false},
           Case{"128.0.0.1", false},
           Case{"127.0.0.256", false},
           Case{"127.0.0", false},
           Case{"127.0.0.1.", false},
           Case{"127.0.0.1.evil.example", false},
           Case{"127.1", false},
           Case{"localhost.evil.example", false},
           Case{"evil.example", false},
           Case{"", false},
       }) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_loopback_host(c.host), c.loopback);
  }
}

TEST(ReadToken, TheLineWithoutItsEnding) {
  // This token is exactly 16 characters, the shortest allowed; the refusal below has 15. One LF or
  // CRLF at the end is dropped before the checks.
  EXPECT_EQ(read_token("abcdefghijklmnop").value(), "abcdefghijklmnop");
  EXPECT_EQ(read_token("abcdefghijklmnop\n").value(), "abcdefghijklmnop");
  EXPECT_EQ(read_token("abcdefghijklmnop\r\n").value(), "abcdefghijklmnop");
  EXPECT_EQ(read_token("A-b._~+/=0123456789").value(), "A-b._~+/=0123456789");
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A file with only a line ending is reported as empty rather than short. A line break inside the
  // text is an ordinary forbidden character, so a second line is refused and not silently ignored.
  for (const Case& c : {
           Case{"", "the token file is empty"},
           Case{"\n", "the token file is empty"},
           Case{"abcdefghijklmno", "the token is shorter than 16 characters"},
           Case{"abcdefgh ijklmnop",
                "the token may hold only letters, digits and the characters "
                "-._~+/="},
           Case{"abcdefghijklmnop\nsecond",
                "the token may hold only letters, digits and the characters "
                "-._~+/="},
           Case{"abcdefghijklmnop\xc3\xa9",
                "the token may hold only letters, digits and the characters "
                "-._~+/="},
       }) {
    SCOPED_TRACE(c.text);
    const auto token = read_token(c.text);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quorvane
