// The plain JSON reader against the general parser, on any UTF-8 text: it
// either declines, or makes the very document the general parser makes,
// down to the type of every number.
#include <nlohmann/json.hpp>

#include "app/mcp/plain_json.hpp"
#include "common/text.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using nlohmann::json;

bool same(const json& a, const json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same(*x, *y)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quorvane::fuzz::as_text(data, size);
  if (!quorvane::is_valid_utf8(text)) return 0;
  const std::optional<json> plain = quorvane::parse_plain_json(text);
  if (!plain) return 0;
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  const json general = json::parse(text, nullptr, false);
  FUZZ_CHECK(!general.is_discarded());
  FUZZ_CHECK(same(*plain, general));
  return 0;
}
