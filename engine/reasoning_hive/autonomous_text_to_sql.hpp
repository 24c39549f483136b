// Text to SQL: the schema catalogue's types, the destructive SQL guard and the
// result of a synthesis. The synthesizer itself is
// ReasoningHive::synthesize_sql. Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quorvane {

enum class SqlDialect : uint8_t { PostgreSql, Sqlite, BigQuery, ClickHouse };

// The dialect's variant name, as reports print it.
std::string_view to_string(SqlDialect dialect);

struct SchemaColumn {
  std::string name;
  std::string sql_type;
};

struct SchemaRelation {
  std::string column;
  std::string target_table;
  std::string target_column;
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaColumn> columns;
  std::vector<SchemaRelation> relations;
};

// The built-in two-table schema: "customers", then "invoices".
std::vector<SchemaTable> build_schema_catalogue();

struct SqlSynthesis {
  std::string statement;
  std::vector<std::string> tables_referenced;
  bool read_only_verified = false;
  SqlDialect dialect = SqlDialect::PostgreSql;
};

// Returns true when `text` is safe to treat as a read-only request, or an
// error naming the destructive command found or the unbounded change. Never
// returns false.
Result<bool> check_destructive_sql(std::string_view text);

}  // namespace quorvane
