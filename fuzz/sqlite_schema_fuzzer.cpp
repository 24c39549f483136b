// Text to SQL over random SQLite schemas: the input builds tables with
// random names (quotes, blanks, keywords, Unicode), columns and foreign keys
// in an empty in-memory database, reads its schema back the way quorvane
// does, and asks a random request. Every statement the synthesizer returns
// must be accepted by SQLite's own parser on that database, be exactly one
// statement, and be read-only as SQLite judges it; a refusal must be the
// guard's.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

#include "database/sqlite_database.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using quorvane::SchemaTable;

// Names that meet the rules' edge cases; the fuzzer also makes its own.
constexpr std::array<std::string_view, 20> NAMES = {"customers",
                                                    "invoices",
                                                    "id",
                                                    "status",
                                                    "Status",
                                                    "a\"b",
                                                    "\"",
                                                    "x y",
                                                    "select",
                                                    "order",
                                                    "plan",
                                                    "`t`",
                                                    "[t]",
                                                    "t'1",
                                                    "Gr\xC3\xB6\xC3\x9F"
                                                    "e",
                                                    "\xE6\x97\xA5\xE6\x9C\xAC",
                                                    "",
                                                    "1abc",
                                                    "drop table",
                                                    "customer_id"};

constexpr std::array<std::string_view, 6> TYPES = {
    "INT", "TEXT", "", "VARCHAR(3)", "REAL", "BLOB"};

std::string name(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) {
    return std::string(
        NAMES[input.ConsumeIntegralInRange<size_t>(0, NAMES.size() - 1)]);
  }
  return input.ConsumeRandomLengthString(12);
}

// `text` as an SQLite identifier, as a careful author of a schema quotes it.
std::string sql_name(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

struct Declared {
  std::string name;
  std::vector<std::string> columns;
};

struct Connection {
  sqlite3* handle = nullptr;
  ~Connection() { sqlite3_close_v2(handle); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Connection connection;
  if (sqlite3_open(":memory:", &connection.handle) != SQLITE_OK) return 0;

  std::vector<Declared> declared;
  const int table_count = input.ConsumeIntegralInRange(1, 4);
  for (int t = 0; t < table_count; ++t) {
    Declared table{name(input), {}};
    std::string sql = "CREATE TABLE " + sql_name(table.name) + " (";
    const int column_count = input.ConsumeIntegralInRange(1, 4);
    for (int c = 0; c < column_count; ++c) {
      std::string column = name(input);
      if (c > 0) sql += ", ";
      sql +=
          sql_name(column) + " " +
          std::string(
              TYPES[input.ConsumeIntegralInRange<size_t>(0, TYPES.size() - 1)]);
      // A foreign key to an earlier table, or to this one, or to a table
      // that does not exist; with or without the target column.
      if (!declared.empty() && input.ConsumeBool()) {
        const Declared& target = declared[input.ConsumeIntegralInRange<size_t>(
            0, declared.size() - 1)];
        sql += " REFERENCES " + sql_name(target.name);
        if (input.ConsumeBool()) {
          sql += "(" +
                 sql_name(target.columns[input.ConsumeIntegralInRange<size_t>(
                     0, target.columns.size() - 1)]) +
                 ")";
        }
      } else if (input.ConsumeBool()) {
        sql += " REFERENCES " + sql_name(name(input));
      }
      if (c == 0 && input.ConsumeBool()) sql += " PRIMARY KEY";
      table.columns.push_back(std::move(column));
    }
    sql += ")";
    // Names SQLite refuses (duplicates, the reserved sqlite_ prefix) leave
    // the table out.
    if (sqlite3_exec(connection.handle, sql.c_str(), nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
      declared.push_back(std::move(table));
    }
  }
  if (input.ConsumeBool() && !declared.empty()) {
    const std::string view = "CREATE VIEW " + sql_name(name(input)) +
                             " AS SELECT * FROM " + sql_name(declared[0].name);
    sqlite3_exec(connection.handle, view.c_str(), nullptr, nullptr, nullptr);
  }

  const auto tables = quorvane::read_sqlite_schema(connection.handle, "fuzz");
  FUZZ_CHECK(tables.has_value());
  FUZZ_CHECK(tables->size() == declared.size());
  if (tables->empty()) return 0;

  // The request: the fuzzer's own text, often with names of the schema and
  // the phrases that add a clause.
  std::string request = input.ConsumeRandomLengthString(64);
  for (const SchemaTable& table : *tables) {
    if (input.ConsumeBool()) request += " " + table.name;
  }
  if (input.ConsumeBool()) request += " active";
  if (input.ConsumeBool()) request += " top 10";

  const auto synthesis =
      quorvane::synthesize_sql({.tables = *tables,
                                .dialect = quorvane::SqlDialect::Sqlite,
                                .lists_every_column = true},
                               request);
  if (!synthesis) {
    FUZZ_CHECK(synthesis.error().message().starts_with("SAFETY VIOLATION: "));
    return 0;
  }

  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int prepared = sqlite3_prepare_v2(
      connection.handle, synthesis->statement.c_str(),
      static_cast<int>(synthesis->statement.size()), &statement, &tail);
  if (prepared != SQLITE_OK) {
    std::fprintf(stderr, "rejected: %s\n%s\n",
                 sqlite3_errmsg(connection.handle),
                 synthesis->statement.c_str());
  }
  FUZZ_CHECK(prepared == SQLITE_OK);
  FUZZ_CHECK(statement != nullptr);
  FUZZ_CHECK(*tail == '\0');
  FUZZ_CHECK(sqlite3_stmt_readonly(statement) != 0);
  sqlite3_finalize(statement);
  return 0;
}
