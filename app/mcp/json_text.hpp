// JSON text written straight into a string, for the replies and results the
// program writes often: no document is built on the way.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace quorvane {

// Appends `text` as a JSON string. Quotes, backslashes and control
// characters are escaped (\b \f \n \r \t, the others as \u00xx); every
// other character is written as it is, and a byte that is not part of valid
// UTF-8 as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// One JSON value, written in the order of the calls; the writer puts in the
// commas and colons. Keys are written as they are given: the caller keeps
// them unique.
//
//   JsonBuilder json;
//   json.begin_object().field("ok", true).key("ids").strings(ids);
//   json.end_object();
//   std::move(json).text()  // {"ok":true,"ids":["a","b"]}
class JsonBuilder {
 public:
  // Room for a small result from the start, so that it grows seldom.
  JsonBuilder() { text_.reserve(256); }

  JsonBuilder& begin_object();
  JsonBuilder& end_object();
  JsonBuilder& begin_array();
  JsonBuilder& end_array();
  JsonBuilder& key(std::string_view name);

  JsonBuilder& value(std::string_view text);
  JsonBuilder& value(const char* text) { return value(std::string_view(text)); }
  JsonBuilder& value(const std::string& text) {
    return value(std::string_view(text));
  }
  JsonBuilder& value(bool flag);
  // One whole JSON value, written by another builder, as it is.
  JsonBuilder& json_value(std::string_view json);
  JsonBuilder& value(std::integral auto number) {
    separate();
    char digits[24];
    text_.append(digits,
                 std::to_chars(digits, digits + sizeof digits, number).ptr);
    return *this;
  }
  // The shortest text that reads back as `number`, with ".0" when it would
  // read as a whole number (as nlohmann-json writes it); null when it is
  // not finite.
  JsonBuilder& value(double number);
  // A 32-bit fraction as the number that prints like it: 0.8F is written
  // 0.8, not the 0.800000011920929 of its exact value.
  JsonBuilder& value(float number);

  // A key and its value, in an object.
  JsonBuilder& field(std::string_view name, const auto& content) {
    key(name);
    return value(content);
  }

  // An array of the strings in `texts`.
  JsonBuilder& strings(const auto& texts) {
    begin_array();
    for (const auto& text : texts) value(text);
    return end_array();
  }

  std::string text() && { return std::move(text_); }

 private:
  // A comma, unless the value or key comes first in its object or array or
  // right after its key.
  void separate();

  std::string text_;
};

}  // namespace quorvane
