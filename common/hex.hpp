// Hexadecimal text: bytes written as lower-case digits, digits of either
// case read back into bytes, and text percent-encoded. Pure functions; safe
// from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quorvane {

// The digits of hexadecimal text, indexed by their value.
inline constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";
inline constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";

// `bytes` as lower-case hexadecimal digits, high nibble first.
std::string to_hex(std::span<const uint8_t> bytes);

// Decodes hexadecimal text, either case, two digits a byte. Returns an error
// describing the first fault: an odd number of digits or a character that is
// not a digit, with its position.
Result<std::vector<uint8_t>> decode_hex(std::string_view text);

// `text` with every byte but the unreserved ones of RFC 3986 (letters,
// digits, - . _ ~) written as %XX, upper-case: no character of it reads as
// URI syntax.
std::string percent_encoded(std::string_view text);

}  // namespace quorvane
