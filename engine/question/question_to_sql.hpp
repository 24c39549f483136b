// Text to SQL that reads a question against a database's own schema: the
// tables and columns it names, the values it mentions, what it asks for
// (columns, counts, averages...), its conditions, groupings, orderings and
// the joins that link the tables. Rule-based, deterministic and pure: no
// I/O, no clock; safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/hive/autonomous_text_to_sql.hpp"
#include "engine/schema/value_index.hpp"

namespace quorvane {

// The message of the error returned for a question of which nothing names a
// table, a column or a value of the catalogue.
inline constexpr std::string_view QUESTION_NOT_UNDERSTOOD =
    "nothing in the question names a table, a column or a value of the "
    "database";

// The longest question read, in bytes and in tokens; a longer one is
// refused, so that no question costs more than a few milliseconds.
inline constexpr size_t QUESTION_MAX_BYTES = 4096;
inline constexpr size_t QUESTION_MAX_TOKENS = 200;

namespace question {
struct SchemaWords;
}

// A catalogue read once into what every question over it needs: the words
// of its table and column names and the graph of its foreign keys. A view:
// the catalogue's tables must outlive it. Immutable; safe to share.
class QuestionSchema {
 public:
  explicit QuestionSchema(const SchemaCatalogue& catalogue);
  ~QuestionSchema();
  QuestionSchema(QuestionSchema&&) noexcept;
  QuestionSchema& operator=(QuestionSchema&&) noexcept;
  QuestionSchema(const QuestionSchema&) = delete;
  QuestionSchema& operator=(const QuestionSchema&) = delete;

  const SchemaCatalogue& catalogue() const { return catalogue_; }
  const question::SchemaWords& words() const { return *words_; }

 private:
  SchemaCatalogue catalogue_;
  std::unique_ptr<const question::SchemaWords> words_;
};

// One read-only SELECT over `catalogue` answering `question`, with
// `SqlSynthesis::reading` saying which words produced each part of it and
// `SqlSynthesis::unread_words` the words that were not understood. Fails
// with the guard's error when the question or the statement reads as
// destructive, with QUESTION_NOT_UNDERSTOOD when nothing of the question
// maps to the catalogue, when the question is longer than
// QUESTION_MAX_BYTES or QUESTION_MAX_TOKENS, and when the catalogue has no
// tables. `values`
// may be empty; the tables' positions in it are positions in `catalogue`.
Result<SqlSynthesis> synthesize_question(const QuestionSchema& schema,
                                         const ValueIndex& values,
                                         std::string_view question);

// The same, reading `catalogue` for this one question.
Result<SqlSynthesis> synthesize_question(const SchemaCatalogue& catalogue,
                                         const ValueIndex& values,
                                         std::string_view question);

}  // namespace quorvane
