#include "app/mcp/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(JsonText, EscapesWhatJsonNeedsAndKeepsTheRest) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"→ • ✓ ⚠️ — é", "\"→ • ✓ ⚠️ — é\""},
      // Bytes that are not UTF-8, alone, cut short and in an overlong form.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xe2\x86", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "x";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.json);
    // What the JSON library reads back, for text that is UTF-8.
    if (c.json.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(nlohmann::json::parse(out.substr(1)).get<std::string>(),
                c.text);
    }
  }
}

TEST(JsonText, EveryByteAtEveryPlaceOfALongRun) {
  // Long runs are scanned eight bytes at a time; each byte must come out as
  // it does alone, wherever in the run it stands.
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    std::string alone;
    append_json_string(alone, std::string(1, byte));
    alone = alone.substr(1, alone.size() - 2);
    for (size_t at = 0; at < 16; ++at) {
      std::string text(24, 'a');
      text[at] = byte;
      std::string out;
      append_json_string(out, text);
      ASSERT_EQ(out,
                "\"" + text.substr(0, at) + alone + text.substr(at + 1) + "\"")
          << "byte " << value << " at " << at;
    }
  }
}

TEST(JsonText, BuilderPutsCommasAndColonsInPlace) {
  const std::vector<std::string> none;
  const std::vector<std::string> two = {"a", "b\""};
  JsonBuilder json;
  json.begin_object();
  json.field("flag", true).field("count", uint64_t{18446744073709551615U});
  json.field("less", -3).field("ratio", 0.8).field("whole", 1.0);
  json.key("none").strings(none).key("two").strings(two);
  json.key("objects").begin_array();
  json.begin_object().end_object().begin_object().field("k", "v");
  json.end_object().end_array().end_object();
  EXPECT_EQ(std::move(json).text(),
            R"({"flag":true,"count":18446744073709551615,"less":-3,)"
            R"("ratio":0.8,"whole":1.0,"none":[],"two":["a","b\""],)"
            R"("objects":[{},{"k":"v"}]})");
}

}  // namespace
}  // namespace quorvane
