#include "app/mcp/plain_json.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace quorvane {
namespace {

using Json = nlohmann::json;

// Past 18 digits an integer may not fit the general parser's unsigned
// 64 bits; it then reads it as a floating-point number.
constexpr size_t MAX_DIGITS = 18;

// Reads one value at a time from the front of the text; every read returns
// false on anything it does not take, leaving the text to the general
// parser.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  bool value(Json& out, int depth) {
    skip_space();
    if (at_ == text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return depth < PLAIN_JSON_MAX_DEPTH && object(out, depth + 1);
      case '[':
        return depth < PLAIN_JSON_MAX_DEPTH && array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", out, true);
      case 'f':
        return literal("false", out, false);
      case 'n':
        return literal("null", out, nullptr);
      default:
        return integer(out);
    }
  }

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                  text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  // True, after it, when the next character (past any space) is `c`.
  bool take(char c) {
    skip_space();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool object(Json& out, int depth) {
    ++at_;  // the brace
    out = Json::object();
    if (take('}')) return true;
    do {
      skip_space();
      std::string key;
      Json member;
      if (at_ == text_.size() || text_[at_] != '"' || !string(key) ||
          !take(':') || !value(member, depth)) {
        return false;
      }
      // A repeated key keeps its last value, as with the general parser.
      out[std::move(key)] = std::move(member);
    } while (take(','));
    return take('}');
  }

  bool array(Json& out, int depth) {
    ++at_;  // the bracket
    out = Json::array();
    if (take(']')) return true;
    do {
      Json element;
      if (!value(element, depth)) return false;
      out.push_back(std::move(element));
    } while (take(','));
    return take(']');
  }

  // A string without escapes or control characters.
  bool string(std::string& out) {
    const size_t start = ++at_;  // past the quote
    for (; at_ < text_.size(); ++at_) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        out.assign(text_.substr(start, at_ - start));
        ++at_;
        return true;
      }
      if (byte == '\\' || byte < 0x20) return false;
    }
    return false;
  }

  template <typename Value>
  bool literal(std::string_view word, Json& out, Value value) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out = value;
    return true;
  }

  // A non-negative integer of up to MAX_DIGITS digits, without a fraction
  // or an exponent; the general parser makes it unsigned.
  bool integer(Json& out) {
    const size_t start = at_;
    uint64_t number = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      number = number * 10 + static_cast<uint64_t>(text_[at_] - '0');
      ++at_;
    }
    const size_t digits = at_ - start;
    if (digits == 0 || digits > MAX_DIGITS) return false;
    if (digits > 1 && text_[start] == '0') return false;  // not JSON
    if (at_ < text_.size() &&
        (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return false;
    }
    out = number;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parse_plain_json(std::string_view text) {
  PlainReader reader(text);
  Json document;
  if (!reader.value(document, 0) || !reader.at_end()) return std::nullopt;
  return document;
}

}  // namespace quorvane
