#include "engine/schema/schema.hpp"

#include <algorithm>
#include <array>

namespace quorvane {
namespace {

// SQLite's keywords, sorted. A column name that is one of them is quoted.
// clang-format off
constexpr std::array<std::string_view, 147> KEYWORDS = {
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
    "when", "where", "window", "with", "without"};
// clang-format on
static_assert(std::ranges::is_sorted(KEYWORDS));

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

namespace {
// True when `name` reads the same bare in every dialect: a lower-case ASCII
// letter or underscore, then those or digits, and no keyword.
bool is_plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return !std::binary_search(KEYWORDS.begin(), KEYWORDS.end(), name);
}
}  // namespace

std::string column_name(std::string_view name, SqlDialect dialect) {
  return is_plain_identifier(name) ? std::string(name)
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
