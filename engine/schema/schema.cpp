#include "engine/schema/schema.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>

namespace quorvane {
namespace {

// The keywords of each dialect that a column name must not be, bare. Each
// list is sorted and free of repeats, for binary search, and lower case,
// since column_name compares a name exactly and leaves only lower-case
// names bare.

// SQLite's keywords.
// clang-format off
constexpr auto SQLITE_KEYWORDS = std::to_array<std::string_view>({
    "abort", "action", "add", "after", "all", "alter", "always", "analyze",
    "and", "as", "asc", "attach", "autoincrement", "before", "begin", "between",
    "by", "cascade", "case", "cast", "check", "collate", "column", "commit",
    "conflict", "constraint", "create", "cross", "current", "current_date",
    "current_time", "current_timestamp", "database", "default", "deferrable",
    "deferred", "delete", "desc", "detach", "distinct", "do", "drop", "each",
    "else", "end", "escape", "except", "exclude", "exclusive", "exists",
    "explain", "fail", "filter", "first", "following", "for", "foreign", "from",
    "full", "generated", "glob", "group", "groups", "having", "if", "ignore",
    "immediate", "in", "index", "indexed", "initially", "inner", "insert",
    "instead", "intersect", "into", "is", "isnull", "join", "key", "last",
    "left", "like", "limit", "match", "materialized", "natural", "no", "not",
    "nothing", "notnull", "null", "nulls", "of", "offset", "on", "or", "order",
    "others", "outer", "over", "partition", "plan", "pragma", "preceding",
    "primary", "query", "raise", "range", "recursive", "references", "regexp",
    "reindex", "release", "rename", "replace", "restrict", "returning", "right",
    "rollback", "row", "rows", "savepoint", "select", "set", "table", "temp",
    "temporary", "then", "ties", "to", "transaction", "trigger", "unbounded",
    "union", "unique", "update", "using", "vacuum", "values", "view", "virtual",
    "when", "where", "window", "with", "without"});
// clang-format on

// PostgreSQL's reserved keywords, with those it reserves except as a
// function or type name (authorization, binary, like, join, ...): neither
// kind can be a bare column reference. The keywords it keeps for column
// names (between, exists, values, ...) and the non-reserved ones (name,
// key, ...) are left bare.
// clang-format off
constexpr auto POSTGRESQL_KEYWORDS = std::to_array<std::string_view>({
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc",
    "asymmetric", "authorization", "binary", "both", "case", "cast",
    "check", "collate", "collation", "column", "concurrently", "constraint",
    "create", "cross", "current_catalog", "current_date", "current_role",
    "current_schema", "current_time", "current_timestamp", "current_user",
    "default", "deferrable", "desc", "distinct", "do", "else", "end",
    "except", "false", "fetch", "for", "foreign", "freeze", "from", "full",
    "grant", "group", "having", "ilike", "in", "initially", "inner",
    "intersect", "into", "is", "isnull", "join", "lateral", "leading",
    "left", "like", "limit", "localtime", "localtimestamp", "natural",
    "not", "notnull", "null", "offset", "on", "only", "or", "order",
    "outer", "overlaps", "placing", "primary", "references", "returning",
    "right", "select", "session_user", "similar", "some", "symmetric",
    "table", "tablesample", "then", "to", "trailing", "true", "union",
    "unique", "user", "using", "variadic", "verbose", "when", "where",
    "window", "with"});
// clang-format on

// GoogleSQL's reserved keywords, which BigQuery reads as an identifier only
// in backticks.
// clang-format off
constexpr auto BIGQUERY_KEYWORDS = std::to_array<std::string_view>({
    "all", "and", "any", "array", "as", "asc", "assert_rows_modified", "at",
    "between", "by", "case", "cast", "collate", "contains", "create",
    "cross", "cube", "current", "default", "define", "desc", "distinct",
    "else", "end", "enum", "escape", "except", "exclude", "exists",
    "extract", "false", "fetch", "following", "for", "from", "full",
    "group", "grouping", "groups", "hash", "having", "if", "ignore", "in",
    "inner", "intersect", "interval", "into", "is", "join", "lateral",
    "left", "like", "limit", "lookup", "merge", "natural", "new", "no",
    "not", "null", "nulls", "of", "on", "or", "order", "outer", "over",
    "partition", "preceding", "proto", "qualify", "range", "recursive",
    "respect", "right", "rollup", "rows", "select", "set", "some", "struct",
    "tablesample", "then", "to", "treat", "true", "unbounded", "union",
    "unnest", "using", "when", "where", "window", "with", "within"});
// clang-format on

// ClickHouse reserves no keyword: its parser takes a keyword as a name
// where it can. Where it can is hard to tell from outside, so a name is
// quoted when the word could start or continue a clause of a query (select,
// prewhere, settings, array, final, sample, the join kinds, ...), is an
// operator (and, like, div, mod, regexp, ...), or a literal (null, true,
// inf, nan). A quoted name is never wrong, so the list errs long.
// clang-format off
constexpr auto CLICKHOUSE_KEYWORDS = std::to_array<std::string_view>({
    "all", "and", "anti", "any", "array", "as", "asc", "asof", "between",
    "by", "case", "cast", "collate", "cross", "desc", "distinct", "div",
    "else", "end", "except", "exists", "false", "fetch", "fill", "final",
    "format", "from", "full", "global", "group", "having", "ilike", "in",
    "inf", "inner", "intersect", "interval", "into", "is", "join", "left",
    "like", "limit", "mod", "nan", "not", "null", "nulls", "offset", "on",
    "or", "order", "outer", "over", "paste", "prewhere", "qualify",
    "regexp", "right", "sample", "select", "semi", "settings", "then",
    "ties", "to", "totals", "true", "union", "using", "when", "where",
    "window", "with"});
// clang-format on

// True when each word comes after the one before it: sorted, no repeats.
template <std::size_t N>
constexpr bool strictly_ascending(
    const std::array<std::string_view, N>& words) {
  return std::ranges::adjacent_find(words, std::greater_equal<>()) ==
         words.end();
}
static_assert(strictly_ascending(SQLITE_KEYWORDS));
static_assert(strictly_ascending(POSTGRESQL_KEYWORDS));
static_assert(strictly_ascending(BIGQUERY_KEYWORDS));
static_assert(strictly_ascending(CLICKHOUSE_KEYWORDS));

}  // namespace

std::string quote_identifier(std::string_view name, SqlDialect dialect) {
  const char quote = dialect == SqlDialect::BigQuery ? '`' : '"';
  const bool backslash_escapes =
      dialect == SqlDialect::BigQuery || dialect == SqlDialect::ClickHouse;
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += quote;
  for (const char c : name) {
    if (c == quote) {
      quoted += backslash_escapes ? '\\' : quote;
    } else if (c == '\\' && backslash_escapes) {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += quote;
  return quoted;
}

std::span<const std::string_view> dialect_keywords(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::PostgreSql:
      return POSTGRESQL_KEYWORDS;
    case SqlDialect::Sqlite:
      return SQLITE_KEYWORDS;
    case SqlDialect::BigQuery:
      return BIGQUERY_KEYWORDS;
    case SqlDialect::ClickHouse:
      return CLICKHOUSE_KEYWORDS;
  }
  return POSTGRESQL_KEYWORDS;
}

namespace {
// True when `name` reads as itself bare in `dialect`: a lower-case ASCII
// letter or underscore, then those or digits, and none of the dialect's
// keywords.
bool is_plain_identifier(std::string_view name, SqlDialect dialect) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return !std::ranges::binary_search(dialect_keywords(dialect), name);
}
}  // namespace

std::string column_name(std::string_view name, SqlDialect dialect) {
  return is_plain_identifier(name, dialect) ? std::string(name)
                                            : quote_identifier(name, dialect);
}

std::string_view to_string(SqlDialect dialect) {
  switch (dialect) {
    case SqlDialect::PostgreSql:
      return "PostgreSql";
    case SqlDialect::Sqlite:
      return "Sqlite";
    case SqlDialect::BigQuery:
      return "BigQuery";
    case SqlDialect::ClickHouse:
      return "ClickHouse";
  }
  return "PostgreSql";
}

}  // namespace quorvane
