// Text to SQL: the destructive SQL guard and the
// synthesizer, which answers over the hive's built-in catalogue
// (ReasoningHive::synthesize_sql) or over one read from a database. Everything
// here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/schema/schema.hpp"

namespace quorvane {

// The built-in two-table schema: "customers", then "invoices".
std::vector<SchemaTable> build_schema_catalogue();

// What a synthesis answers over: the tables in catalogue order, the dialect
// it writes, and whether the tables list every column their database has.
// A catalogue read from a database does; the built-in one does not list the
// status column its "active" filter names, and its filter is written as the
// request asks. A view: the tables must outlive it.
struct SchemaCatalogue {
  std::span<const SchemaTable> tables;
  SqlDialect dialect = SqlDialect::PostgreSql;
  bool lists_every_column = false;
};

// One part of a statement and the words of the request it was read from.
struct ReadingPart {
  enum class Role : uint8_t {
    Table,       // a table the statement reads
    Column,      // a column or aggregate it returns
    Condition,   // a WHERE or HAVING condition
    Grouping,    // a GROUP BY column
    Ordering,    // an ORDER BY term, with its row limit if any
    Limit,       // a row limit alone
    Combination  // a set operation or a nested query
  };
  Role role = Role::Column;
  std::string sql;    // the part as the statement writes it
  std::string words;  // the words of the request it came from
  bool operator==(const ReadingPart&) const = default;
};

// Why the reading of a question may not be what it means.
struct ReadingDoubt {
  enum class Kind : uint8_t {
    UnreadWords,   // content words left unread: a part may be missing
    UnnamedJoin,   // a join through tables the question does not name
    CloseColumns,  // words that two columns fit as well
    ByMeaning      // a word taken to mean a name or a value spelled otherwise
  };
  Kind kind = Kind::UnreadWords;
  std::string text;  // the doubt as reports print it
  bool operator==(const ReadingDoubt&) const = default;
};

// The role's name as reports print it ("Table", "Column"...).
std::string_view to_string(ReadingPart::Role role);

struct SqlSynthesis {
  std::string statement;
  std::vector<std::string> tables_referenced;
  bool read_only_verified = false;
  SqlDialect dialect = SqlDialect::PostgreSql;
  // The second referenced table when no foreign key links it with the first,
  // in either direction: the statement then reads the first table alone.
  std::optional<std::string> unjoined_table;
  // True when the request asked for the "active" filter but no table in the
  // statement has a status column (only with a catalogue that lists every
  // column); the statement then carries no filter.
  bool filter_not_applied = false;
  // Only from a question read against a database's schema: how each part of
  // the statement was read, and the words that were not understood.
  std::vector<ReadingPart> reading;
  std::vector<std::string> unread_words;
  // Only from a question read against a database's schema: why the reading
  // may not be what the question means; empty when nothing is in doubt.
  std::vector<ReadingDoubt> doubts;
};

// Returns true when `text` is safe to treat as a read-only request, or an
// error naming the destructive command found or the unbounded change. Never
// returns false.
Result<bool> check_destructive_sql(std::string_view text);

// One read-only SELECT over `catalogue` for a plain-language request, or the
// guard's error when the request reads as destructive, or an error when the
// catalogue has no tables. Table names are always quoted for the dialect,
// column names only when they are not plain lower-case identifiers or are
// keywords; a quote character inside a name is escaped.
Result<SqlSynthesis> synthesize_sql(const SchemaCatalogue& catalogue,
                                    std::string_view request);

}  // namespace quorvane
