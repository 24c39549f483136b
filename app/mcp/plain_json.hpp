// A reader for the JSON of everyday requests, several times faster than the
// general parser: objects, arrays, strings without escapes, integers from 0
// to 18 digits, true, false and null. For any other text, valid JSON or not,
// it returns nothing and the caller uses the general parser; what it does
// return is the document that parser would make.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quorvane {

// The deepest nesting of arrays and objects the plain reader takes.
inline constexpr int PLAIN_JSON_MAX_DEPTH = 64;

// The document `text` holds, or nothing when `text` is not plain JSON as
// above, nests deeper than PLAIN_JSON_MAX_DEPTH or is not JSON at all.
// `text` must be valid UTF-8 (is_valid_utf8).
std::optional<nlohmann::json> parse_plain_json(std::string_view text);

}  // namespace quorvane
