/*
 * Turns a question into SQL through a chain of stages: tokens, schema names, units linking the
 * two, a query, and finally the statement. Refusals come back as errors rather than partial
 * results: destructive text, an empty catalogue, an overlong question or one that yields no query.
 * Words that no used unit covers are reported beside the statement.
 */
#include "engine/reasoning_hive/question_to_sql.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/reasoning_hive/question_parts.hpp"

namespace quorvane {
namespace {

using question::Unit;

// The words no unit that the query used accounts for, fillers left out.
std::vector<std::string> unread_words(const std::vector<QuestionToken>& tokens,
                                      const std::vector<Unit>& units) {
  // Each unit covers the half-open token range [first, last): a used unit with first 1 and last 3
  // marks tokens 1 and 2.
  std::vector<bool> read(tokens.size(), false);
  for (const Unit& unit : units) {
    if (!unit.used) continue;
    for (size_t i = unit.first; i < unit.last; ++i) read[i] = true;
  }
  std::vector<std::string> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (read[i] || is_filler_word(tokens[i].lower)) continue;
    words.push_back(tokens[i].text);
  }
  return words;
}

}  // namespace

Result<SqlSynthesis> synthesize_question(const SchemaCatalogue& catalogue,
                                         const ValueIndex& values,
                                         std::string_view question) {
  if (auto verdict = check_destructive_sql(question); !verdict) {
    return tl::unexpected(std::move(verdict.error()));
  }
  if (catalogue.tables.empty()) {
    return fail("The schema catalogue holds no table to query");
  }
  const std::string too_long =
      "the question is too long: at most " +
      std::to_string(QUESTION_MAX_BYTES) + " bytes and " +
      std::to_string(QUESTION_MAX_TOKENS) + " words are read";
  // Bytes are checked before splitting, so an oversized question is never tokenised; the word
  // count is known only afterwards.
  if (question.size() > QUESTION_MAX_BYTES) return fail(too_long);
  const std::vector<QuestionToken> tokens = split_question(question);
  if (tokens.size() > QUESTION_MAX_TOKENS) return fail(too_long);
  const auto names = question::name_schema(catalogue.tables);
  const auto word_sites = question::index_schema_words(names);
  std::vector<Unit> units = question::link_question(
      tokens, names, word_sites, catalogue.tables, values);
  const std::optional<question::Query> query = question::read_query(
      question, tokens, units, names, catalogue.tables, catalogue.dialect);
  if (!query) return fail(std::string(QUESTION_NOT_UNDERSTOOD));

  SqlSynthesis synthesis = question::write_query(
      *query, catalogue.tables, catalogue.dialect, tokens, question);
  // The units' used flags are read here, after read_query has been given the units.
  synthesis.unread_words = unread_words(tokens, units);
  auto verdict = check_destructive_sql(synthesis.statement);
  if (!verdict) return tl::unexpected(std::move(verdict.error()));
  synthesis.read_only_verified = *verdict;
  return synthesis;
}

}  // namespace quorvane
