// The plain JSON reader takes everyday requests exactly as the general
// parser does, and declines everything else, malformed text included.
#include "app/mcp/plain_json.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using nlohmann::json;

TEST(PlainJson, ReadsWhatTheGeneralParserReads) {
  for (
      const std::string_view text : {
          R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"sql","arguments":{"query":"top 10 customers"}}})",
          " \t\r\n{ \"a\" : [ 1 , { } , [ ] , \"\" ] , \"b\" : null } \n",
          R"([true,false,null,0,123456789012345678,"ü ✓ 𝄞"])",
          R"({"a":1,"a":"the last one"})",
          R"("text")",
          "0",
      }) {
    SCOPED_TRACE(text);
    const std::optional<json> plain = parse_plain_json(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->dump(), json::parse(text).dump());
  }
  EXPECT_TRUE(parse_plain_json("1")->is_number_unsigned());
}

TEST(PlainJson, DeclinesTheRest) {
  const std::string_view declined[] = {
      // valid JSON that the general parser reads
      R"({"q":"a \"quoted\" word"})", R"(["\u00e9"])", "-1", "1.5", "1e3",
      "1234567890123456789",
      // not JSON
      "", " ", "{", "[1,]", R"({"a"})", R"({"a":1,})", "01", "tru",
      "true false", R"({a:1})", "[1 2]", "\"a\nb\"",
      std::string_view("\"a\0b\"", 5)};
  for (const std::string_view text : declined) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_plain_json(text).has_value());
  }
  const std::string deep(65, '[');
  EXPECT_FALSE(parse_plain_json(deep + std::string(65, ']')).has_value());
  EXPECT_TRUE(
      parse_plain_json(deep.substr(1) + std::string(64, ']')).has_value());
}

}  // namespace
}  // namespace quorvane
