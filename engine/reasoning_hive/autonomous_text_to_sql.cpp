/*
 * Builds a SELECT from a free-text request by matching table and column names as substrings, not
 * by parsing. The request first passes the destructive-command guard, then picks tables in
 * catalogue order, and their number decides between a plain select and a two-table join. Certain
 * words in the request add a filter or a limit, and the finished statement goes through the same
 * guard before it is returned.
 */
#include "engine/reasoning_hive/autonomous_text_to_sql.hpp"

#include <array>

#include "common/text.hpp"
#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// Tested in this order; the first one present names the refusal.
constexpr std::array<std::string_view, 7> DESTRUCTIVE_COMMANDS = {
    "DROP TABLE",  "DROP SCHEMA", "DROP DATABASE", "TRUNCATE",
    "ALTER TABLE", "GRANT ALL",   "REVOKE"};

std::string quote_identifier(std::string_view name, SqlDialect dialect) {
  const char quote = dialect == SqlDialect::BigQuery ? '`' : '"';
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += quote;
  quoted += name;
  quoted += quote;
  return quoted;
}

// The pointer refers into `tables`, so it lasts only as long as that vector is alive and
// unchanged; null means no table has exactly this name.
const SchemaTable* find_table(const std::vector<SchemaTable>& tables,
                              std::string_view name) {
  for (const auto& table : tables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

// The column of `from` that refers to `to`, or "id" when there is none.
std::string_view join_column(const SchemaTable& from, std::string_view to) {
  for (const auto& relation : from.relations) {
    if (relation.target_table == to) return relation.column;
  }
  return "id";
}

// The request must already be lower case, since only the schema names are lowered here. One column
// is enough: "total amount" selects invoices through its amount column.
bool references_table(const SchemaTable& table, std::string_view request) {
  if (contains(request, to_lower(table.name))) return true;
  for (const auto& column : table.columns) {
    if (contains(request, to_lower(column.name))) return true;
  }
  return false;
}

}  // namespace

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

std::vector<SchemaTable> build_schema_catalogue() {
  return {
      SchemaTable{"customers",
                  {{"id", "INT"},
                   {"name", "TEXT"},
                   {"tier", "TEXT"},
                   {"total_spend", "NUMERIC"}},
                  {}},
      SchemaTable{"invoices",
                  {{"id", "INT"},
                   {"customer_id", "INT"},
                   {"amount", "NUMERIC"},
                   {"created_at", "TIMESTAMP"}},
                  {{"customer_id", "customers", "id"}}},
  };
}

Result<bool> check_destructive_sql(std::string_view text) {
  // The command list is upper case, so matching on an upper-cased copy also catches "drop table".
  const std::string upper = to_upper(text);
  for (const std::string_view command : DESTRUCTIVE_COMMANDS) {
    if (contains(upper, command)) {
      return fail("SAFETY VIOLATION: Destructive command detected: " +
                  std::string(command));
    }
  }
  const bool changes_rows =
      contains(upper, "DELETE FROM") || contains(upper, "UPDATE ");
  if (changes_rows && !contains(upper, "WHERE")) {
    return fail(
        "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause");
  }
  return true;
}

Result<SqlSynthesis> ReasoningHive::synthesize_sql(
    std::string_view request) const {
  if (auto verdict = check_destructive_sql(request); !verdict) {
    return tl::unexpected(std::move(verdict.error()));
  }
  const std::string lowered = to_lower(request);

  SqlSynthesis synthesis;
  synthesis.dialect = dialect;
  for (const auto& table : schema_tables) {
    if (references_table(table, lowered)) {
      synthesis.tables_referenced.push_back(table.name);
    }
  }
  // With nothing matched, the catalogue's first table is queried, which needs schema_tables to be
  // non-empty.
  if (synthesis.tables_referenced.empty()) {
    synthesis.tables_referenced.push_back(schema_tables.front().name);
  }

  const auto& tables = synthesis.tables_referenced;
  std::string& statement = synthesis.statement;
  if (tables.size() == 1) {
    statement = "SELECT * FROM " + quote_identifier(tables[0], dialect);
  } else {
    // Names were gathered in catalogue order, so with the built-in tables customers is t1 and
    // invoices t2 whatever the request's wording, giving ON t1.id = t2.customer_id. The lookup
    // finds its table because tables[1] was copied from schema_tables.
    const SchemaTable* second = find_table(schema_tables, tables[1]);
    statement = "SELECT t1.*, t2.* FROM " +
                quote_identifier(tables[0], dialect) + " AS t1 JOIN " +
                quote_identifier(tables[1], dialect) + " AS t2 ON t1.id = t2." +
                std::string(join_column(*second, tables[0]));
  }

  if (contains(lowered, "active")) {
    statement += " WHERE status = 'ACTIVE'";
  } else if (contains(lowered, "top 10") || contains(lowered, "limit 10")) {
    statement += " LIMIT 10";
  }

  auto verdict = check_destructive_sql(statement);
  if (!verdict) return tl::unexpected(std::move(verdict.error()));
  // The guard yields true or an error, so a synthesis that is returned always has this flag set.
  synthesis.read_only_verified = *verdict;
  return synthesis;
}

}  // namespace quorvane
