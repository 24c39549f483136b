// What a database's schema is to the engine: its tables with their columns
// and one-column foreign keys, the SQL dialect statements for it are written
// in, and how a name is written in that dialect. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

enum class SqlDialect : uint8_t { PostgreSql, Sqlite, BigQuery, ClickHouse };

// The dialect's variant name, as reports print it.
std::string_view to_string(SqlDialect dialect);

struct SchemaColumn {
  std::string name;
  std::string sql_type;
  bool operator==(const SchemaColumn&) const = default;
};

struct SchemaRelation {
  std::string column;
  std::string target_table;
  std::string target_column;
  bool operator==(const SchemaRelation&) const = default;
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaColumn> columns;
  std::vector<SchemaRelation> relations;
  bool operator==(const SchemaTable&) const = default;
};

// `name` in the dialect's identifier quotes. PostgreSql and Sqlite double a
// double quote inside the name; BigQuery and ClickHouse take backslash
// escapes in quoted names, as in their string literals.
std::string quote_identifier(std::string_view name, SqlDialect dialect);

// The keywords that `dialect` would not read as a bare column name, sorted
// and lower case.
std::span<const std::string_view> dialect_keywords(SqlDialect dialect);

// A column name as a statement writes it: bare when it is a plain lower-case
// identifier and none of the dialect's keywords, quoted otherwise.
std::string column_name(std::string_view name, SqlDialect dialect);

}  // namespace quorvane
