/*
 * Bytes become text by indexing the header's digit tables with each nibble; text becomes bytes
 * through hex_value, in one pass that checks and a second that converts.
 */
#include "common/hex.hpp"

namespace quorvane {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    hex.push_back(LOWER_HEX_DIGITS[byte >> 4]);
    hex.push_back(LOWER_HEX_DIGITS[byte & 0x0f]);
  }
  return hex;
}

Result<std::vector<uint8_t>> decode_hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  // Characters are checked before the length, so "abz" is reported for its 'z' at position 2, not
  // for its odd length.
  for (size_t i = 0; i < text.size(); ++i) {
    if (hex_value(text[i]) < 0) {
      // Bytes outside printable ASCII are shown by number, so a newline reads "byte 10" and cannot
      // break the message's line.
      std::string shown =
          static_cast<unsigned char>(text[i]) < 0x20 ||
                  static_cast<unsigned char>(text[i]) >= 0x7f
              ? "byte " + std::to_string(static_cast<unsigned char>(text[i]))
              : std::string("'") + text[i] + "'";
      return fail("Invalid character " + shown + " at position " +
                  std::to_string(i));
    }
  }
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  // With an even count of valid digits, i + 1 stays in range and no -1 enters the sum: "fF" gives
  // 15 * 16 + 15 = 255.
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
  }
  return bytes;
}

std::string percent_encoded(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Unsigned, since a negative char shifted right would index before the table; 0xC3 becomes
    // "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') ||
                            (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' ||
                            byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += UPPER_HEX_DIGITS[byte >> 4];
      encoded += UPPER_HEX_DIGITS[byte & 0xF];
    }
  }
  return encoded;
}

}  // namespace quorvane
