// Every phrase of the question parser's lexicon, read as a question of its
// own over an empty schema, is linked whole to its cue: no phrase is too long
// for the linker, shadowed by another spelling of itself, or split by an
// earlier link.
#include "engine/question/question_lexicon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/question/question_parts.hpp"
#include "engine/schema/words.hpp"

namespace quorvane {
namespace {

TEST(QuestionLexicon, EveryPhraseIsLinkedWholeToItsCue) {
  std::set<std::string_view> seen;
  for (const CuePhrase& phrase : cue_phrases()) {
    SCOPED_TRACE(std::string(phrase.words));
    EXPECT_TRUE(seen.insert(phrase.words).second) << "listed twice";
    // After a filler word, since a question's first word can be an
    // order to the reader ("Sort the..."); "top" and "first" limit rows only
    // before a number, "times" counts only after one.
    std::string question = "show " + std::string(phrase.words);
    size_t first = 1;
    if (phrase.cue == Cue::Top) question += " 3";
    if (phrase.cue == Cue::Times) {
      question = "show 3 " + std::string(phrase.words);
      first = 2;
    }
    const std::vector<QuestionToken> tokens = split_question(question);
    const std::vector<question::Unit> units =
        question::link_question(tokens, {}, {}, {}, ValueIndex{});
    const auto whole = [&](const question::Unit& unit) {
      return unit.kind == question::Unit::Kind::Cue && unit.cue == phrase.cue &&
             unit.first == first &&
             unit.last == first + split_question(phrase.words).size();
    };
    EXPECT_TRUE(std::ranges::any_of(units, whole));
  }
}

}  // namespace
}  // namespace quorvane
