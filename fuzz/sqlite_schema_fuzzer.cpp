// Text to SQL over random SQLite schemas: the input builds tables with
// random names (quotes, blanks, keywords, Unicode), columns and foreign keys
// in an empty in-memory database, fills them with a few rows of random
// values, reads its schema back the way quorvane does, and asks one random
// request of both the synthesizer and the question parser, which also links
// the request's words to the values the rows hold. Every statement either
// returns must be accepted by SQLite's own parser on that database, be
// exactly one statement, and be read-only as SQLite judges it; a refusal
// must be the guard's, or, from the question parser, that nothing of the
// request names the database.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite_database.hpp"
#include "engine/question/question_to_sql.hpp"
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

// Values that meet the question parser's edge cases: several words, quotes,
// LIKE's wildcards, numbers and dates kept as text, words of its rules.
constexpr std::array<std::string_view, 16> VALUES = {"France",
                                                     "United States",
                                                     "O'Brien",
                                                     "it''s",
                                                     "a\"b",
                                                     "50%",
                                                     "_x_",
                                                     "\\",
                                                     "2014",
                                                     "2014-05-01",
                                                     "3.5",
                                                     "not",
                                                     "most",
                                                     "drop table x",
                                                     "Gr\xC3\xB6\xC3\x9F"
                                                     "e",
                                                     "each"};

// The phrases that make the question parser add a clause.
constexpr std::array<std::string_view, 32> PHRASES = {"how many",
                                                      "number of",
                                                      "average",
                                                      "maximum",
                                                      "minimum",
                                                      "total",
                                                      "each",
                                                      "per",
                                                      "older than 30",
                                                      "at least 2",
                                                      "more than 1",
                                                      "between 1 and 5",
                                                      "containing 'a'",
                                                      "starting with",
                                                      "not",
                                                      "did not",
                                                      "never",
                                                      "no",
                                                      "or",
                                                      "and",
                                                      "both",
                                                      "either",
                                                      "but not",
                                                      "most",
                                                      "least",
                                                      "top 3",
                                                      "ordered by",
                                                      "descending",
                                                      "the oldest",
                                                      "the average",
                                                      "different",
                                                      "from"};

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

// A text value the rows hold: its table by name, its column by position.
struct Inserted {
  std::string table;
  size_t column = 0;
  std::string value;
};

// Inserts up to three rows of random values into each declared table and
// returns the text values of the rows SQLite took.
std::vector<Inserted> insert_rows(sqlite3* connection,
                                  const std::vector<Declared>& declared,
                                  FuzzedDataProvider& input) {
  std::vector<Inserted> inserted;
  for (const Declared& table : declared) {
    const int row_count = input.ConsumeIntegralInRange(0, 3);
    for (int r = 0; r < row_count; ++r) {
      std::string sql = "INSERT INTO " + sql_name(table.name) + " VALUES (";
      for (size_t c = 0; c < table.columns.size(); ++c) {
        sql += c == 0 ? "?" : ", ?";
      }
      sql += ")";
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement,
                             nullptr) != SQLITE_OK) {
        return inserted;
      }
      std::vector<Inserted> texts;
      for (size_t c = 0; c < table.columns.size(); ++c) {
        const int slot = static_cast<int>(c) + 1;
        switch (input.ConsumeIntegralInRange(0, 3)) {
          case 0:
            sqlite3_bind_null(statement, slot);
            break;
          case 1:
            sqlite3_bind_int64(statement, slot,
                               input.ConsumeIntegral<int64_t>());
            break;
          default: {
            std::string value =
                input.ConsumeBool()
                    ? std::string(VALUES[input.ConsumeIntegralInRange<size_t>(
                          0, VALUES.size() - 1)])
                    : input.ConsumeRandomLengthString(24);
            sqlite3_bind_text(statement, slot, value.data(),
                              static_cast<int>(value.size()), SQLITE_TRANSIENT);
            texts.push_back({table.name, c, std::move(value)});
          }
        }
      }
      // A row a constraint refuses leaves no values.
      if (sqlite3_step(statement) == SQLITE_DONE) {
        for (Inserted& text : texts) inserted.push_back(std::move(text));
      }
      sqlite3_finalize(statement);
    }
  }
  return inserted;
}

// The index of the inserted texts, bounded as Database::read_values bounds
// its values, at their tables' positions in the schema read back.
quorvane::ValueIndex index_values(const std::vector<SchemaTable>& tables,
                                  const std::vector<Inserted>& inserted) {
  quorvane::ValueIndex index;
  for (const Inserted& text : inserted) {
    if (text.value.size() > quorvane::VALUE_MAX_BYTES) continue;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (tables[t].name != text.table) continue;
      FUZZ_CHECK(text.column < tables[t].columns.size());
      index.add(static_cast<uint32_t>(t), static_cast<uint32_t>(text.column),
                text.value);
    }
  }
  return index;
}

// `text` as a C string literal, every byte outside printable ASCII in octal.
std::string c_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    }
  }
  return out + "\"";
}

// The properties of every statement returned for `request`: SQLite's parser
// accepts it on this database, as exactly one statement, which it judges
// read-only. A broken one prints the request and the statement first.
void check_statement(sqlite3* connection, std::string_view request,
                     const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int prepared = sqlite3_prepare_v2(
      connection, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
  const bool one_statement =
      statement != nullptr && tail == sql.data() + sql.size();
  const bool read_only =
      statement != nullptr && sqlite3_stmt_readonly(statement) != 0;
  if (prepared != SQLITE_OK || !one_statement || !read_only) {
    std::fprintf(stderr, "request: %s\nstatement: %s\nSQLite: %s\n",
                 c_string(request).c_str(), c_string(sql).c_str(),
                 sqlite3_errmsg(connection));
  }
  FUZZ_CHECK(prepared == SQLITE_OK);
  FUZZ_CHECK(one_statement);
  FUZZ_CHECK(read_only);
  sqlite3_finalize(statement);
}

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

  // The rows, and more words for the question parser: phrases of its
  // rules, column names and the values the rows hold, some in quotes.
  const std::vector<Inserted> inserted =
      insert_rows(connection.handle, declared, input);
  const int extra_words = input.ConsumeIntegralInRange(0, 8);
  for (int w = 0; w < extra_words; ++w) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0:
        request +=
            " " + std::string(PHRASES[input.ConsumeIntegralInRange<size_t>(
                      0, PHRASES.size() - 1)]);
        break;
      case 1: {
        const SchemaTable& table =
            (*tables)[input.ConsumeIntegralInRange<size_t>(0,
                                                           tables->size() - 1)];
        request += " " + table
                             .columns[input.ConsumeIntegralInRange<size_t>(
                                 0, table.columns.size() - 1)]
                             .name;
        break;
      }
      default:
        if (!inserted.empty()) {
          const std::string& value =
              inserted[input.ConsumeIntegralInRange<size_t>(
                           0, inserted.size() - 1)]
                  .value;
          request += input.ConsumeBool() ? " '" + value + "'" : " " + value;
        }
    }
  }
  const quorvane::ValueIndex values = index_values(*tables, inserted);
  const quorvane::SchemaCatalogue catalogue{
      .tables = *tables,
      .dialect = quorvane::SqlDialect::Sqlite,
      .lists_every_column = true};

  const auto synthesis = quorvane::synthesize_sql(catalogue, request);
  if (synthesis) {
    check_statement(connection.handle, request, synthesis->statement);
  } else {
    FUZZ_CHECK(synthesis.error().message().starts_with("SAFETY VIOLATION: "));
  }

  const auto question =
      quorvane::synthesize_question(catalogue, values, request);
  if (question) {
    check_statement(connection.handle, request, question->statement);
  } else {
    const std::string& message = question.error().message();
    FUZZ_CHECK(message.starts_with("SAFETY VIOLATION: ") ||
               message == quorvane::QUESTION_NOT_UNDERSTOOD ||
               message == "The schema catalogue holds no table to query");
  }
  return 0;
}
