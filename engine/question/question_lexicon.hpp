// The phrases the question parser recognises, and what each one asks of the
// statement: an aggregate, a comparison, a grouping, an ordering, a
// negation... Kept apart from the parser's rules so that the lexicon can
// grow without touching them. Pure data; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane {

enum class Cue : uint8_t {
  Count,       // how many, number of
  Average,     // average, mean
  Sum,         // total, sum of
  Maximum,     // maximum, highest, oldest (a superlative, or max())
  Minimum,     // minimum, lowest, youngest
  Most,        // most, the largest number of (a count's superlative)
  Least,       // least, fewest
  Greater,     // more than, over, after
  Less,        // less than, below, before
  AtLeast,     // at least, or more
  AtMost,      // at most, or less
  Between,     // between
  Equal,       // equal to, exactly
  NotEqual,    // other than, not equal to
  Not,         // not, never, without
  Group,       // for each, per
  Order,       // ordered by, sorted by
  Descending,  // descending, from highest to lowest
  Ascending,   // ascending, alphabetically
  Distinct,    // different, distinct
  Contains,    // contains, including the word
  StartsWith,  // starts with, beginning with
  EndsWith,    // ends with
  Top,         // top, first (with a number)
  Or,          // or, either
  Both,        // both ... and
  ButNot,      // but not, except for those
  All,         // all the information, every detail: every column
  Times,       // times, after a number: a count of the subject's rows
};

// One phrase: its words (lower case, separated by blanks), its cue, and the
// words of the column it implies, separated by '|' ("oldest" implies age).
struct CuePhrase {
  std::string_view words;
  Cue cue;
  std::string_view implied_column = {};
};

// Every phrase of the lexicon.
std::span<const CuePhrase> cue_phrases();

// Words that stand for a column by its meaning rather than its name, with
// the column words they stand for ("how old" -> age, "when" -> date|year).
struct ColumnWord {
  std::string_view words;
  std::string_view column_words;
};
std::span<const ColumnWord> column_words();

// Words that stand for a schema's word where WordNet does not relate them
// so ("staff" for an employee table), the likeliest first ('|'-separated).
struct SchemaWord {
  std::string_view word;
  std::string_view schema_words;
};
std::span<const SchemaWord> schema_words();

// Words that stand for a value by its meaning ("female students": sex is
// 'F'): the words, the words of the column whose value they are, and the
// spellings the value may have there, the likeliest first ('|'-separated).
struct ValueWord {
  std::string_view words;
  std::string_view column_words;
  std::string_view values;
};
std::span<const ValueWord> value_words();

}  // namespace quorvane
