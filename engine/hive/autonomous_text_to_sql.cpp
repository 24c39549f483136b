#include "engine/hive/autonomous_text_to_sql.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "common/text.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// Tested in this order; the first one present names the refusal.
constexpr std::array<std::string_view, 7> DESTRUCTIVE_COMMANDS = {
    "DROP TABLE",  "DROP SCHEMA", "DROP DATABASE", "TRUNCATE",
    "ALTER TABLE", "GRANT ALL",   "REVOKE"};

bool has_column(const SchemaTable& table, std::string_view name) {
  return std::ranges::any_of(table.columns, [&](const SchemaColumn& column) {
    return column.name == name;
  });
}

// The first relation of `from` to `to` whose two columns both tables list.
const SchemaRelation* find_relation(const SchemaTable& from,
                                    const SchemaTable& to) {
  for (const auto& relation : from.relations) {
    if (relation.target_table == to.name && has_column(from, relation.column) &&
        has_column(to, relation.target_column)) {
      return &relation;
    }
  }
  return nullptr;
}

// The join condition of t1 and t2: from a foreign key of t2 to t1, else of
// t1 to t2; none when neither table has one to the other.
std::optional<std::string> join_condition(const SchemaTable& t1,
                                          const SchemaTable& t2,
                                          SqlDialect dialect) {
  if (const SchemaRelation* relation = find_relation(t2, t1)) {
    return "t1." + column_name(relation->target_column, dialect) + " = t2." +
           column_name(relation->column, dialect);
  }
  if (const SchemaRelation* relation = find_relation(t1, t2)) {
    return "t1." + column_name(relation->column, dialect) + " = t2." +
           column_name(relation->target_column, dialect);
  }
  return std::nullopt;
}

bool references_table(const SchemaTable& table, std::string_view request) {
  if (contains(request, to_lower(table.name))) return true;
  for (const auto& column : table.columns) {
    if (contains(request, to_lower(column.name))) return true;
  }
  return false;
}

// A table of the statement with the prefix that qualifies its columns there
// ("t1.", "t2.", or none when the statement reads one table).
struct StatementTable {
  const SchemaTable* table;
  std::string_view qualifier;
};

// The "active" filter on the first table of the statement that has a status
// column (in any ASCII case); none when no table has one.
std::optional<std::string> status_filter(std::span<const StatementTable> tables,
                                         SqlDialect dialect) {
  for (const auto& [table, qualifier] : tables) {
    for (const auto& column : table->columns) {
      if (equals_ignoring_ascii_case(column.name, "status")) {
        return " WHERE " + std::string(qualifier) +
               column_name(column.name, dialect) + " = 'ACTIVE'";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(ReadingPart::Role role) {
  switch (role) {
    case ReadingPart::Role::Table:
      return "Table";
    case ReadingPart::Role::Column:
      return "Column";
    case ReadingPart::Role::Condition:
      return "Condition";
    case ReadingPart::Role::Grouping:
      return "Grouping";
    case ReadingPart::Role::Ordering:
      return "Ordering";
    case ReadingPart::Role::Limit:
      return "Limit";
    case ReadingPart::Role::Combination:
      return "Combination";
  }
  return "Column";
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

Result<SqlSynthesis> synthesize_sql(const SchemaCatalogue& catalogue,
                                    std::string_view request) {
  if (auto verdict = check_destructive_sql(request); !verdict) {
    return tl::unexpected(std::move(verdict.error()));
  }
  if (catalogue.tables.empty()) {
    return fail("The schema catalogue holds no table to query");
  }
  const SqlDialect dialect = catalogue.dialect;
  const std::string lowered = to_lower(request);

  SqlSynthesis synthesis;
  synthesis.dialect = dialect;
  std::vector<const SchemaTable*> referenced;
  for (const auto& table : catalogue.tables) {
    if (references_table(table, lowered)) referenced.push_back(&table);
  }
  if (referenced.empty()) referenced.push_back(&catalogue.tables.front());
  for (const SchemaTable* table : referenced) {
    synthesis.tables_referenced.push_back(table->name);
  }

  const SchemaTable& first = *referenced[0];
  std::vector<StatementTable> in_statement{{&first, ""}};
  std::string& statement = synthesis.statement;
  statement = "SELECT * FROM " + quote_identifier(first.name, dialect);
  if (referenced.size() > 1) {
    const SchemaTable& second = *referenced[1];
    if (auto condition = join_condition(first, second, dialect)) {
      statement = "SELECT t1.*, t2.* FROM " +
                  quote_identifier(first.name, dialect) + " AS t1 JOIN " +
                  quote_identifier(second.name, dialect) + " AS t2 ON " +
                  *condition;
      in_statement = {{&first, "t1."}, {&second, "t2."}};
    } else {
      synthesis.unjoined_table = second.name;
    }
  }

  // At most one clause: the filter, or else the row limit. A filter that
  // cannot be written leaves the choice to the row limit.
  std::optional<std::string> filter;
  if (contains(lowered, "active")) {
    filter = catalogue.lists_every_column
                 ? status_filter(in_statement, dialect)
                 : std::optional<std::string>(" WHERE status = 'ACTIVE'");
    synthesis.filter_not_applied = !filter;
  }
  if (filter) {
    statement += *filter;
  } else if (contains(lowered, "top 10") || contains(lowered, "limit 10")) {
    statement += " LIMIT 10";
  }

  auto verdict = check_destructive_sql(statement);
  if (!verdict) return tl::unexpected(std::move(verdict.error()));
  synthesis.read_only_verified = *verdict;
  return synthesis;
}

Result<SqlSynthesis> ReasoningHive::synthesize_sql(
    std::string_view request) const {
  return quorvane::synthesize_sql(
      SchemaCatalogue{.tables = schema_tables_, .dialect = dialect_}, request);
}

}  // namespace quorvane
