// The words of a question and of schema names, as the question parser reads
// them: tokens with their lower-case and stemmed forms, names split into
// words, and the small English lexicon the parser's rules are written in.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct QuestionToken {
  enum class Kind : uint8_t { Word, Number, Quoted };
  Kind kind = Kind::Word;
  std::string text;   // as typed (a quoted value without its quotes)
  std::string lower;  // lower case
  std::string stem;   // lower case, inflection stripped (words only)
  size_t begin = 0;   // byte offsets of the token in the question
  size_t end = 0;
  bool capitalized = false;     // a word typed with a capital letter first
  bool sentence_start = false;  // the first token after . ? ! or ;
};

// The question as tokens: runs of letters, digits and underscores (an
// underscore joins a name as the schema writes it: "singer_id"; an apostrophe
// inside a word is kept: "don't"; a possessive "'s" is dropped), numbers with a
// decimal point, and texts in straight or curly quotes. Punctuation is
// dropped.
std::vector<QuestionToken> split_question(std::string_view question);

// The stem of a lower-case word: plural and a few other inflections
// stripped ("singers" -> "singer", "countries" -> "country", "people" ->
// "person"), so that two forms of one word compare equal.
std::string stem_word(std::string_view lower);

// A schema name as lower-case stemmed words: split at underscores, blanks,
// hyphens, dots, digits-to-letters and lower-to-upper case changes
// ("SongName" -> song name, "singer_id" -> singer id).
std::vector<std::string> split_name(std::string_view name);

// The key under which a value is indexed and looked up: its lower-case
// words joined by single blanks ("Computer Info. Systems" -> "computer info
// systems").
std::string value_key(std::string_view text);

// True for the words that carry no meaning of their own in a question
// ("what", "the", "of", "show"...): they are never reported as not
// understood.
bool is_filler_word(std::string_view lower);

// The number a word spells ("two" -> 2, "twice" -> 2), if any.
std::optional<int64_t> number_word(std::string_view lower);

}  // namespace quorvane
