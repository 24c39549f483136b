#include "app/mcp/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "common/hex.hpp"
#include "common/text.hpp"

namespace quorvane {

namespace {

// Bytes written into a JSON string as they are: printable ASCII but for the
// quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (size_t byte = 0x20; byte < 0x80; ++byte) plain[byte] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}();

// Whether none of the eight bytes of `word` is a control character, a
// quote, a backslash or part of a multi-byte character: each test sets a
// byte's top bit for a byte that fails it.
constexpr bool all_plain(uint64_t word) {
  const auto zero_byte = [](uint64_t bytes) {
    return (bytes - LOW_BITS) & ~bytes & HIGH_BITS;
  };
  const uint64_t below_space = (word - LOW_BITS * 0x20) & ~word & HIGH_BITS;
  return (word & HIGH_BITS) == 0 && below_space == 0 &&
         zero_byte(word ^ (LOW_BITS * '"')) == 0 &&
         zero_byte(word ^ (LOW_BITS * '\\')) == 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // A run that needs no escape is copied whole.
    const size_t run = i;
    while (text.size() - i >= 8 && all_plain(load_word(text.data() + i))) {
      i += 8;
    }
    while (i < text.size() && PLAIN[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text, run, i - run);
    if (i == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const size_t length = utf8_sequence_length(text.substr(i));
      if (length != 0) {
        out.append(text, i, length);
      } else {
        out += "\xEF\xBF\xBD";  // U+FFFD
      }
      i += std::max<size_t>(length, 1);
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += LOWER_HEX_DIGITS[byte >> 4];
        out += LOWER_HEX_DIGITS[byte & 0xF];
    }
    ++i;
  }
  out += '"';
}

JsonBuilder& JsonBuilder::begin_object() {
  separate();
  text_ += '{';
  return *this;
}

JsonBuilder& JsonBuilder::end_object() {
  text_ += '}';
  return *this;
}

JsonBuilder& JsonBuilder::begin_array() {
  separate();
  text_ += '[';
  return *this;
}

JsonBuilder& JsonBuilder::end_array() {
  text_ += ']';
  return *this;
}

JsonBuilder& JsonBuilder::key(std::string_view name) {
  separate();
  append_json_string(text_, name);
  text_ += ':';
  return *this;
}

JsonBuilder& JsonBuilder::value(std::string_view text) {
  separate();
  append_json_string(text_, text);
  return *this;
}

JsonBuilder& JsonBuilder::json_value(std::string_view json) {
  separate();
  text_ += json;
  return *this;
}

JsonBuilder& JsonBuilder::value(bool flag) {
  separate();
  text_ += flag ? "true" : "false";
  return *this;
}

JsonBuilder& JsonBuilder::value(double number) {
  separate();
  // Rare in the results, so the JSON library's own number format is used
  // as it is.
  text_ += nlohmann::json(number).dump();
  return *this;
}

JsonBuilder& JsonBuilder::value(float number) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, number);
  double shortest = 0;
  std::from_chars(text, written.ptr, shortest);
  return value(shortest);
}

void JsonBuilder::separate() {
  if (text_.empty()) return;
  const char last = text_.back();
  if (last != '{' && last != '[' && last != ':') text_ += ',';
}

}  // namespace quorvane
