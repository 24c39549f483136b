// Text matching shared by every specialist: full Unicode case mapping (the
// root locale, so final sigma, ß -> SS and ſ -> S all apply) and plain byte
// containment. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvane {

// The full Unicode lower-case mapping of UTF-8 text. Ill-formed sequences are
// carried over unchanged.
std::string to_lower(std::string_view text);

// The full Unicode upper-case mapping of UTF-8 text.
std::string to_upper(std::string_view text);

// True when `needle` occurs in `haystack` as a contiguous run of bytes; the
// empty needle occurs in every text.
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// For scanning text eight bytes at a time: the eight bytes at `bytes` as one
// number, in the machine's byte order, and the top bit of each.
inline uint64_t load_word(const void* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
inline constexpr uint64_t HIGH_BITS = 0x8080808080808080;
inline constexpr uint64_t LOW_BITS = 0x0101010101010101;

// True when the two texts are equal ignoring the case of ASCII letters only.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` without the ASCII white space (blank, tab, line breaks, form feed,
// vertical tab) at either end.
std::string_view trim_ascii_space(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` safe to show on a terminal, on one line and in the order written:
// line feed, carriage return and tab are written \n, \r and \t; every
// other C0 control (escape among them), DEL, every C1 control (U+0080 to
// U+009F), every format control (general category Cf: the bidirectional
// overrides and isolates, zero-width characters, the byte order mark), the
// line and paragraph separators U+2028 and U+2029, and every byte that is
// not part of well-formed UTF-8 is written as \xHH, one for each of its
// bytes, in upper-case hexadecimal. Everything else, a backslash included,
// is copied as it is.
std::string escape_control_characters(std::string_view text);

// The length in bytes of the well-formed UTF-8 sequence that `text` starts
// with, or 0 when it starts with an ill-formed one or is empty.
size_t utf8_sequence_length(std::string_view text);

// The number of code points in UTF-8 `text`, counted as the bytes that are
// not continuation bytes (0x80 to 0xBF): in ill-formed text a stray
// continuation byte counts as none and any other byte as one.
size_t count_code_points(std::string_view text);

// The number of bytes (0 to 3) at the end of `text` that begin a well-formed
// UTF-8 sequence whose last bytes are missing: what to hold back when text
// comes in pieces, so that a character split between two pieces is not
// taken for ill-formed bytes. 0 when `text` ends in a whole sequence or in
// bytes that no further byte could make well-formed.
size_t incomplete_utf8_suffix_length(std::string_view text);

}  // namespace quorvane
