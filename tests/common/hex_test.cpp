/*
 * Checks hex text in both directions, with the exact error messages of a failed decoding, and the
 * percent-encoding of bytes outside the unreserved set. Encoding returns a plain string, while
 * decoding returns either the bytes or an error whose message gives the zero-based position of a
 * bad character.
 */
#include "common/hex.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
  const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "00017f80abff");
  EXPECT_EQ(to_hex({}), "");
  for (const char* text : {"00017f80abff", "00017F80ABFF", "00017f80AbFf"}) {
    SCOPED_TRACE(text);
    auto decoded = decode_hex(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
  }
  auto empty = decode_hex("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Hex, SaysWhereDecodingFailed) {
  struct Case {
    std::string text;
    std::string message;
  };
  // "abc" holds only valid digits, so its length is what gets reported. A printable bad character
  // is quoted, and other bytes are given as decimal numbers: 0xc3 becomes 195.
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
      {"ab cd", "Invalid character ' ' at position 2"},
      {std::string("00\n0", 4), "Invalid character byte 10 at position 2"},
      {"00\x7f", "Invalid character byte 127 at position 2"},
      {"0\xc3\xa9", "Invalid character byte 195 at position 1"},
      // A bad character is named even where the count is also odd.
      {"zzz", "Invalid character 'z' at position 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_hex(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

}  // namespace

TEST(Hex, PercentEncodesAllButTheUnreservedBytes) {
  EXPECT_EQ(percent_encoded("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encoded("a b?c#d%e/f"), "a%20b%3Fc%23d%25e%2Ff");
  EXPECT_EQ(percent_encoded("\xC3\xA9"), "%C3%A9");
  // The explicit length keeps the NUL in the view; from the bare literal the view would be empty.
  EXPECT_EQ(percent_encoded(std::string_view("\0", 1)), "%00");
}

}  // namespace quorvane
