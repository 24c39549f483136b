#include "common/text.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(CaseMapping, UsesFullUnicodeMappingsOfTheRootLocale) {
  struct Case {
    std::string input, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Show ALL customers", "show all customers", "SHOW ALL CUSTOMERS"},
      {"straße", "straße", "STRASSE"},                // ß upper-cases to SS
      {"drop ſchema", "drop ſchema", "DROP SCHEMA"},  // long s upper-cases to S
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},                       // final sigma
      {"İ", "i̇", "İ"},                                // no Turkish tailoring
      {"ǅ", "ǆ", "Ǆ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_lower(c.input), c.lower);
    EXPECT_EQ(to_upper(c.input), c.upper);
  }
}

// Pure ASCII text takes a shortcut past ICU; every ASCII byte must map
// exactly as ICU maps it inside text that does go through ICU.
TEST(CaseMapping, AsciiShortcutAgreesWithIcu) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::string wide = "\u00E9";  // é sends the whole text through ICU
  EXPECT_EQ(to_lower(ascii) + wide, to_lower(ascii + wide));
  EXPECT_EQ(to_upper(ascii) + "\u00C9", to_upper(ascii + wide));
}

TEST(CaseMapping, KeepsIllFormedBytesAndEmbeddedNul) {
  const std::string input("A\xff\0B", 4);
  EXPECT_EQ(to_lower(input), std::string("a\xff\0b", 4));
}

TEST(CaseMapping, GrowsBeyondTheFirstGuess) {
  const std::string many(1000, '\xDF');  // not UTF-8 on its own
  const std::string sharp_s = "ß";
  std::string text;
  for (int i = 0; i < 500; ++i) text += sharp_s;
  EXPECT_EQ(to_upper(text), std::string(1000, 'S'));
  EXPECT_EQ(to_lower(many), many);
}

TEST(Containment, IsPlainByteSearch) {
  EXPECT_TRUE(contains("inactive", "active"));
  EXPECT_TRUE(contains("anything", ""));
  EXPECT_TRUE(contains("", ""));
  EXPECT_FALSE(contains("", "a"));
  EXPECT_FALSE(contains("Active", "active"));
}

TEST(AsciiCaseEquality, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equals_ignoring_ascii_case("WARFARIN", "warfarin"));
  EXPECT_TRUE(equals_ignoring_ascii_case("contrast dye", "Contrast Dye"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Warfarin 5mg", "Warfarin"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
}

TEST(TrimAsciiSpace, DropsAsciiWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_ascii_space(""), "");
  EXPECT_EQ(trim_ascii_space(" \t\r\n\f\v"), "");
  EXPECT_EQ(trim_ascii_space("\t1.2 3\n"), "1.2 3");
  EXPECT_EQ(trim_ascii_space("abc"), "abc");
  EXPECT_EQ(trim_ascii_space("\u00a0x\u00a0"), "\u00a0x\u00a0");
}

TEST(Utf8Validation, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain → ✓ ⚠️"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x86"));          // truncated
  // ASCII is checked eight bytes at a time: one bad byte anywhere in a long
  // run still counts.
  EXPECT_TRUE(is_valid_utf8(std::string(24, 'a')));
  for (size_t at = 0; at < 24; ++at) {
    std::string text(24, 'a');
    text[at] = '\x80';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
  }
}

TEST(IncompleteUtf8Suffix, HoldsBackOnlyWhatTheNextBytesCanComplete) {
  struct Case {
    std::string text;
    size_t held;
  };
  const Case cases[] = {
      {"", 0},
      {"plain", 0},
      {"a\xc3", 1},                 // é, first byte of two
      {"\xe2", 1},                  // —, first of three
      {"\xe2\x80", 2},              // —, two of three
      {"a \xe2\x80\x94", 0},        // — whole
      {"\xf0\x9f\x90", 3},          // 🐝, three of four
      {"\xf0\x9f\x90\x9d", 0},      // 🐝 whole
      {"\xe2\x9a\xa0\xef\xb8", 2},  // ⚠ whole, then two of U+FE0F
      {"\xff", 0},                  // never part of UTF-8
      {"\xc0", 0},                  // would be overlong
      {"\xe0\x80", 0},              // overlong
      {"\xed\xa0", 0},              // a surrogate
      {"\xf4\x90", 0},              // past U+10FFFF
      {"\xf5", 0},                  // past U+10FFFF
      {"a\x80", 0},                 // a trail byte with no lead
      {"\xe2\x80\x80\x80", 0},      // one trail byte too many
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape_control_characters(c.text));
    EXPECT_EQ(incomplete_utf8_suffix_length(c.text), c.held);
  }
}

TEST(CodePointCount, CountsEveryByteButContinuationBytes) {
  struct Case {
    std::string text;
    size_t code_points;
  };
  const Case cases[] = {
      {"", 0},
      {"plain", 5},
      {"→ • é", 5},
      {"⚠️", 2},                // the sign and its selector U+FE0F
      {"\xf0\x9f\x90\x9d", 1},      // 🐝
      {std::string("a\0b", 3), 3},  // an embedded NUL is a code point
      {"a\x80\xbf", 1},             // stray continuation bytes count as none
      {"\xff\xc0", 2},              // bytes never in UTF-8 count as one each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape_control_characters(c.text));
    EXPECT_EQ(count_code_points(c.text), c.code_points);
  }
}

TEST(ControlCharacterEscaping, EscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"", ""},
      {"plain 1.2.3 → ✓ ⚠️ \\ back\\slash",
       "plain 1.2.3 → ✓ ⚠️ \\ back\\slash"},
      {"line\nfeed\r\t", "line\\nfeed\\r\\t"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"\x1b[31mred\x1b]0;title\x07", "\\x1B[31mred\\x1B]0;title\\x07"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xc2\x85 \xc2\x9b \xc2\x9f \xc2\xa0",
       "c1 \\xC2\\x85 \\xC2\\x9B \\xC2\\x9F \xc2\xa0"},
      {"bad \xff \x9b \xc0\xaf \xe2\x86",
       "bad \\xFF \\x9B \\xC0\\xAF \\xE2\\x86"},
      // Bidirectional override and isolate, zero width space, byte order
      // mark, line and paragraph separators, a tag character.
      {"a\u202Eb\u2066c\u200Bd\uFEFFe\u2028f\u2029g",
       "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6c\\xE2\\x80\\x8Bd\\xEF\\xBB\\xBFe"
       "\\xE2\\x80\\xA8f\\xE2\\x80\\xA9g"},
      {"tag \U000E0041 end", "tag \\xF3\\xA0\\x81\\x81 end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escape_control_characters(c.text), c.shown);
  }
}

}  // namespace
}  // namespace quorvane
