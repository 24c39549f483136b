/*
 * Turns a question in plain words into one SQL statement, in a fixed chain: guard the question,
 * split it into tokens, link runs of tokens to schema names and values as units, read a query from
 * the units, write the SQL, and guard the result. The units tie the stages together: their token
 * positions index the one token list, and their used flags decide which words count as read. The
 * anonymous helpers run last and only annotate the result with unread words and doubts; they never
 * change the statement. The schema's words and join graph are built once per QuestionSchema, so a
 * caller with several questions can reuse it.
 */
#include "engine/question/question_to_sql.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/question/question_parts.hpp"

namespace quorvane {
namespace {

using question::Unit;

// The words no unit that the query used accounts for, fillers left out.
std::vector<std::string> unread_words(const std::vector<QuestionToken>& tokens,
                                      const std::vector<Unit>& units) {
  std::vector<bool> read(tokens.size(), false);
  for (const Unit& unit : units) {
    if (!unit.used) continue;
    // A unit covers tokens from first up to but not including last: first 2 and last 4 mark tokens
    // 2 and 3.
    for (size_t i = unit.first; i < unit.last; ++i) read[i] = true;
  }
  std::vector<std::string> words;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (read[i] || is_filler_word(tokens[i].lower)) continue;
    words.push_back(tokens[i].text);
  }
  return words;
}

// True when `table` only links others: two or more foreign keys and at most
// one column of its own ("singer_in_concert"), so that joining through it
// is what a question over the tables it links means.
bool links_only(const SchemaTable& table) {
  if (table.relations.size() < 2) return false;
  size_t own = 0;
  // A surrogate key takes up the one column allowed: id, singer_id and concert_id with two
  // relations give own = 1 and still pass, while a further year column gives 2 and fails.
  for (const SchemaColumn& column : table.columns) {
    const bool refers = std::ranges::any_of(
        table.relations,
        [&](const SchemaRelation& r) { return r.column == column.name; });
    if (!refers) ++own;
  }
  return own <= 1;
}

// Why the reading of a question may not be what it means: content words it
// left unread (a condition or a column may be missing), and tables it joins
// through that the question neither names nor takes a column of, other than
// tables that only link two others (rows may be repeated or dropped by a
// join the asker did not mean).
std::vector<ReadingDoubt> reading_doubts(
    const SqlSynthesis& synthesis, const question::Query& query,
    std::span<const SchemaTable> tables,
    const std::vector<QuestionToken>& tokens, const std::vector<Unit>& units) {
  std::vector<ReadingDoubt> doubts;
  const auto spelled = [&](question::ColumnRef ref) {
    const SchemaTable& table = tables[static_cast<size_t>(ref.table)];
    return table.name + "." +
           table.columns[static_cast<size_t>(ref.column)].name;
  };
  for (const Unit& unit : units) {
    // The emptiness test guards the front() call below. The doubt sets the unit's first column
    // against its rival.
    if (!unit.used || !unit.rival || unit.columns.empty()) continue;
    std::string words;
    for (size_t i = unit.first; i < unit.last; ++i) {
      if (!words.empty()) words += ' ';
      words += tokens[i].text;
    }
    doubts.push_back({ReadingDoubt::Kind::CloseColumns,
                      "\"" + words + "\" may be " +
                          spelled(unit.columns.front().ref) + " or " +
                          spelled(*unit.rival)});
  }
  // A second pass over the units keeps every close-column doubt ahead of these; one unit may raise
  // both kinds.
  for (const Unit& unit : units) {
    if (!unit.used || unit.meant.empty()) continue;
    std::string words;
    for (size_t i = unit.first; i < unit.last; ++i) {
      if (!words.empty()) words += ' ';
      words += tokens[i].text;
    }
    doubts.push_back({ReadingDoubt::Kind::ByMeaning,
                      "\"" + words + "\" taken to mean " + unit.meant});
  }
  // Relies on the caller having filled synthesis.unread_words already; the doubt itself carries no
  // words.
  if (!synthesis.unread_words.empty()) {
    doubts.push_back({ReadingDoubt::Kind::UnreadWords, "words left unread"});
  }
  std::string bridges;
  // tables_referenced holds every table of the written FROM clause, bridges included, by name,
  // whereas query.tables holds positions, hence the comparison through tables[...].name.
  for (const std::string& name : synthesis.tables_referenced) {
    const bool asked = std::ranges::any_of(query.tables, [&](int table) {
      return tables[static_cast<size_t>(table)].name == name;
    });
    const bool link = std::ranges::any_of(tables, [&](const SchemaTable& t) {
      return t.name == name && links_only(t);
    });
    if (asked || link) continue;
    if (!bridges.empty()) bridges += ", ";
    bridges += '"' + name + '"';
  }
  if (!bridges.empty()) {
    doubts.push_back(
        {ReadingDoubt::Kind::UnnamedJoin,
         "joins through tables the question does not name: " + bridges});
  }
  return doubts;
}

}  // namespace

QuestionSchema::QuestionSchema(const SchemaCatalogue& catalogue)
    : catalogue_(catalogue) {
  auto words = std::make_unique<question::SchemaWords>();
  words->names = question::name_schema(catalogue.tables);
  // The index is built from the names, so the names must be set first.
  words->word_sites = question::index_schema_words(words->names);
  words->graph = question::join_graph(catalogue.tables);
  words_ = std::move(words);
}

// Defaulted here rather than in the header, where SchemaWords is only declared and unique_ptr
// could not delete it.
QuestionSchema::~QuestionSchema() = default;
QuestionSchema::QuestionSchema(QuestionSchema&&) noexcept = default;
QuestionSchema& QuestionSchema::operator=(QuestionSchema&&) noexcept = default;

Result<SqlSynthesis> synthesize_question(const SchemaCatalogue& catalogue,
                                         const ValueIndex& values,
                                         std::string_view question) {
  // The temporary schema lives until the full expression ends, so it outlasts the call that refers
  // to it.
  return synthesize_question(QuestionSchema(catalogue), values, question);
}

Result<SqlSynthesis> synthesize_question(const QuestionSchema& schema,
                                         const ValueIndex& values,
                                         std::string_view question) {
  const SchemaCatalogue& catalogue = schema.catalogue();
  const question::SchemaWords& words = schema.words();
  // Runs before any other check, so a destructive question gets the guard's error even when the
  // catalogue is empty or the text is too long.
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
  // Bytes are checked before splitting, which bounds the work of the tokenizer; tokens can only be
  // counted afterwards. Exactly 4096 bytes or 200 tokens still pass.
  if (question.size() > QUESTION_MAX_BYTES) return fail(too_long);
  const std::vector<QuestionToken> tokens = split_question(question);
  if (tokens.size() > QUESTION_MAX_TOKENS) return fail(too_long);
  std::vector<Unit> units = question::link_question(
      tokens, words.names, words.word_sites, catalogue.tables, values);
  const std::optional<question::Query> query =
      question::read_query(question, tokens, units, words.names,
                           catalogue.tables, words.graph, catalogue.dialect);
  if (!query) return fail(std::string(QUESTION_NOT_UNDERSTOOD));

  // A table that no join reaches is not an error: the statement is written without it, and its
  // name goes to unjoined_table.
  SqlSynthesis synthesis =
      question::write_query(*query, catalogue.tables, words.graph,
                            catalogue.dialect, tokens, question);
  // Must come before reading_doubts, which looks at this list, and after read_query, which is
  // handed the units.
  synthesis.unread_words = unread_words(tokens, units);
  synthesis.doubts =
      reading_doubts(synthesis, *query, catalogue.tables, tokens, units);
  // The finished statement is checked as well as the question, since its text also draws on schema
  // names and values. The flag below takes the guard's own answer instead of assuming true.
  auto verdict = check_destructive_sql(synthesis.statement);
  if (!verdict) return tl::unexpected(std::move(verdict.error()));
  synthesis.read_only_verified = *verdict;
  return synthesis;
}

}  // namespace quorvane
