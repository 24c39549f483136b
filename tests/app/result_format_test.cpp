// Each result format on every kind of value, compared whole.
#include "app/commands/result_format.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace quorvane {
namespace {

// In this builder and the three after it, the members that the kind does not use stay zero or
// empty.
DatabaseValue integer(int64_t value) {
  return {DatabaseValue::Kind::Integer, value, 0, {}};
}
DatabaseValue real(double value) {
  return {DatabaseValue::Kind::Real, 0, value, {}};
}
DatabaseValue text(std::string_view value) {
  return {DatabaseValue::Kind::Text, 0, 0, value};
}
DatabaseValue blob(std::string_view value) {
  return {DatabaseValue::Kind::Blob, 0, 0, value};
}
const DatabaseValue NULL_VALUE{};

// Calls the writer in order: columns once, each row, then finish. The text is read after finish,
// since a table's header is padded to fit cells that arrive in later rows.
std::string written(ResultFormat format) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  const std::vector<std::string_view> names = {"n", "v", "v"};
  // The third row has a comma, quotes and a line break; its blob is given a length because a plain
  // literal would end at its first byte, a NUL. The last row has a tab, an escape character and
  // the byte FF, which is not valid UTF-8.
  const std::vector<std::vector<DatabaseValue>> rows = {
      {integer(1), NULL_VALUE, text("plain")},
      {integer(-42), real(2.0), real(0.1)},
      {integer(3), text("a,b \"q\"\r\nline"),
       blob(std::string_view("\x00\xFF\x10", 3))},
      {integer(4), text(""), blob("")},
      {integer(5), real(INF), real(-INF)},
      {integer(6),
       text("Gr\xC3\xB6\xC3\x9F"
            "e\t\x1B[31m\xFF"),
       real(1e300)},
  };
  std::ostringstream out;
  const auto writer = make_result_writer(format, out);
  EXPECT_TRUE(writer->columns(names).has_value());
  for (const auto& row : rows) EXPECT_TRUE(writer->row(row).has_value());
  EXPECT_TRUE(writer->finish().has_value());
  return out.str();
}

TEST(ResultFormat, TableAlignsEscapedCells) {
  // Numbers sit right, text and NULL left, and text in the last column gets no trailing padding.
  // Widths count characters after escaping: the last row makes the second column 19 wide, although
  // ö and ß take two bytes each. The blob bytes 00 FF 10 are printed in Base64 as AP8Q.
  EXPECT_EQ(written(ResultFormat::Table),
            "n   | v                   | v\n"
            "----+---------------------+-------\n"
            "  1 | NULL                | plain\n"
            "-42 |                 2.0 |    0.1\n"
            "  3 | a,b \"q\"\\r\\nline     | AP8Q\n"
            "  4 |                     | \n"
            "  5 |                 Inf |   -Inf\n"
            "  6 | Gr\xC3\xB6\xC3\x9F"
            "e\\t\\x1B[31m\\xFF | 1e+300\n");
}

TEST(ResultFormat, CsvFollowsRfc4180) {
  // NULL is an empty field and empty text a quoted one, which keeps the two apart. Control
  // characters and the invalid byte pass through unchanged.
  EXPECT_EQ(written(ResultFormat::Csv),
            "n,v,v\r\n"
            "1,,plain\r\n"
            "-42,2.0,0.1\r\n"
            "3,\"a,b \"\"q\"\"\r\nline\",AP8Q\r\n"
            "4,\"\",\"\"\r\n"
            "5,Inf,-Inf\r\n"
            "6,Gr\xC3\xB6\xC3\x9F"
            "e\t\x1B[31m\xFF,1e+300\r\n");
}

TEST(ResultFormat, JsonIsOneArrayOfObjects) {
  // JSON has no infinity, so 9e999 is written instead, a valid number too large for a double. The
  // invalid byte becomes U+FFFD, and the second "v" is renamed to keep both values.
  EXPECT_EQ(written(ResultFormat::Json),
            "[\n"
            "{\"n\":1,\"v\":null,\"v:2\":\"plain\"},\n"
            "{\"n\":-42,\"v\":2.0,\"v:2\":0.1},\n"
            "{\"n\":3,\"v\":\"a,b \\\"q\\\"\\r\\nline\",\"v:2\":\"AP8Q\"},\n"
            "{\"n\":4,\"v\":\"\",\"v:2\":\"\"},\n"
            "{\"n\":5,\"v\":9e999,\"v:2\":-9e999},\n"
            "{\"n\":6,\"v\":\"Gr\xC3\xB6\xC3\x9F"
            "e\\t\\u001b[31m\xEF\xBF\xBD\","
            "\"v:2\":1e+300}\n"
            "]\n");
}

// What `format` writes for one row of `values` under `names`.
std::string one_row(ResultFormat format,
                    const std::vector<std::string_view>& names,
                    const std::vector<DatabaseValue>& values) {
  std::ostringstream out;
  const auto writer = make_result_writer(format, out);
  EXPECT_TRUE(writer->columns(names).has_value());
  EXPECT_TRUE(writer->row(values).has_value());
  EXPECT_TRUE(writer->finish().has_value());
  return out.str();
}

TEST(ResultFormat, TableEscapesFormatControlsAndSeparatorsOthersKeepThem) {
  // A right-to-left override that would show "exe.txt" as "txt.exe", an
  // isolate, and the line and paragraph separators.
  const std::string value = "a\u202Etxt.exe\u2066b\u2028c\u2029d";
  // Each of the four special characters is three UTF-8 bytes, and each byte is written as four
  // characters: 4 × 12 plus the 11 ordinary ones gives the 59 dashes.
  EXPECT_EQ(one_row(ResultFormat::Table, {"v"}, {text(value)}),
            "v\n" + std::string(59, '-') + "\n" +
                "a\\xE2\\x80\\xAEtxt.exe\\xE2\\x81\\xA6b\\xE2\\x80\\xA8c"
                "\\xE2\\x80\\xA9d\n");
  EXPECT_EQ(one_row(ResultFormat::Csv, {"v"}, {text(value)}),
            "v\r\n" + value + "\r\n");
  EXPECT_EQ(one_row(ResultFormat::Json, {"v"}, {text(value)}),
            "[\n{\"v\":\"" + value + "\"}\n]\n");
}

TEST(ResultFormat, JsonKeysAreUniqueAsWritten) {
  struct Case {
    std::vector<std::string_view> names;
    std::string keys;
  };
  // A repeat takes the lowest free number from 2. In the second case the last id finds id:2 taken
  // and becomes id:3; in the third, a repeat has already used id:2, so the column really named
  // that becomes id:2:2. The last case shows that names are compared after invalid bytes are
  // replaced.
  const Case cases[] = {
      {{"id", "id", "id"}, R"("id":1,"id:2":2,"id:3":3)"},
      // A column of the second table is named like the first's repeat.
      {{"id", "id:2", "id"}, R"("id":1,"id:2":2,"id:3":3)"},
      {{"id", "id", "id:2"}, R"("id":1,"id:2":2,"id:2:2":3)"},
      // Two names that are not UTF-8 and differ only there.
      {{"c\xFF", "c\xFE", "c\uFFFD"},
       "\"c\uFFFD\":1,\"c\uFFFD:2\":2,\"c\uFFFD:3\":3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(one_row(ResultFormat::Json, c.names,
                      {integer(1), integer(2), integer(3)}),
              "[\n{" + c.keys + "}\n]\n");
  }
}

TEST(ResultFormat, NoRowsLeavesTheHeaderOrAnEmptyArray) {
  struct Case {
    ResultFormat format;
    std::string expected;
  };
  // The header still appears without rows, and JSON closes its array on the same line instead of
  // putting each bracket on its own.
  const Case cases[] = {
      {ResultFormat::Table, "id | a,b\n---+----\n"},
      {ResultFormat::Csv, "id,\"a,b\"\r\n"},
      {ResultFormat::Json, "[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::ostringstream out;
    const auto writer = make_result_writer(c.format, out);
    const std::vector<std::string_view> names = {"id", "a,b"};
    ASSERT_TRUE(writer->columns(names).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(ResultFormat, NamesTheFormatsItKnows) {
  EXPECT_EQ(parse_result_format("table"), ResultFormat::Table);
  EXPECT_EQ(parse_result_format("csv"), ResultFormat::Csv);
  EXPECT_EQ(parse_result_format("json"), ResultFormat::Json);
  // Format names are matched with their case, and the error repeats the name as given.
  const auto unknown = parse_result_format("CSV");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "unknown format \"CSV\": use table, csv or json");
}

}  // namespace
}  // namespace quorvane
