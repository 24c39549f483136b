// The PostgreSQL engine against a real, throwaway server
// (tests/support/with_postgresql.sh starts it and says where): the schema
// read from the catalogue, values as they stream, the server refusing every
// write that gets past us, and the time limit, Ctrl-C and a lost server as
// errors that stop the statement on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "tests/support/table_listing.hpp"

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The location of the test server's database `database` for `role`.
std::string location(const std::string& role,
                     const std::string& database = "shop") {
  return "postgresql://" + role + ":" + environment("QUORVANE_PG_PASSWORD") +
         "@127.0.0.1:" + environment("QUORVANE_PG_PORT") + "/" + database;
}

std::string shown(const std::string& role) {
  return "postgresql://" + role +
         ":***@127.0.0.1:" + environment("QUORVANE_PG_PORT") + "/shop";
}

// Keeps the rows of a run as text; NULL as "NULL", blobs in hex.
class RowsAsText final : public RowSink {
 public:
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<DatabaseValue::Kind>> kinds;
  std::function<void()> on_first_row;

  Result<void> columns(std::span<const std::string_view> given) override {
    for (const std::string_view name : given) names.emplace_back(name);
    return {};
  }

  Result<void> row(std::span<const DatabaseValue> values) override {
    if (rows.empty() && on_first_row) on_first_row();
    std::vector<std::string> texts;
    std::vector<DatabaseValue::Kind> row_kinds;
    for (const DatabaseValue& value : values) {
      row_kinds.push_back(value.kind);
      switch (value.kind) {
        case DatabaseValue::Kind::Null:
          texts.emplace_back("NULL");
          break;
        case DatabaseValue::Kind::Integer:
          texts.push_back(std::to_string(value.integer));
          break;
        case DatabaseValue::Kind::Real:
          texts.push_back(std::to_string(value.real));
          break;
        case DatabaseValue::Kind::Text:
          texts.emplace_back(value.bytes);
          break;
        case DatabaseValue::Kind::Blob: {
          std::string hex;
          for (const char c : value.bytes) {
            hex += "0123456789abcdef"[(static_cast<unsigned char>(c) >> 4)];
            hex += "0123456789abcdef"[static_cast<unsigned char>(c) & 0xF];
          }
          texts.push_back(hex);
          break;
        }
      }
    }
    rows.push_back(std::move(texts));
    kinds.push_back(std::move(row_kinds));
    return {};
  }
};

class PostgresqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("QUORVANE_PG_PORT").empty()) {
      FAIL() << "no test server: run through tests/support/with_postgresql.sh";
    }
  }

  static std::unique_ptr<Database> open(const std::string& role,
                                        DatabaseLimits limits = {
                                            .timeout = seconds(30),
                                            .cancelled = {}}) {
    auto database = open_database(location(role), std::move(limits));
    if (!database) {
      ADD_FAILURE() << database.error().message();
      return nullptr;
    }
    return std::move(*database);
  }

  // The rows of `statement`, run as `role`; the error's message on failure.
  static std::string run(const std::string& role, const std::string& statement,
                         RowsAsText* rows = nullptr) {
    const auto database = open(role);
    if (!database) return "not opened";
    RowsAsText own;
    const auto summary = database->run(statement, 1000, rows ? *rows : own);
    return summary ? "" : summary.error().message();
  }
};

TEST_F(PostgresqlDatabaseTest,
       ReadsTheTablesOfTheSearchPathAndSaysWhichItSkips) {
  const auto database = open("reader");
  ASSERT_NE(database, nullptr);
  EXPECT_EQ(database->dialect(), SqlDialect::PostgreSql);
  const auto tables = database->read_schema();
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  std::string listing;
  for (const SchemaTable& table : *tables) {
    listing += table.name + " (";
    const char* separator = "";
    for (const SchemaColumn& column : table.columns) {
      listing += separator + column.name + " " + column.sql_type;
      separator = ", ";
    }
    listing += ")";
    for (const SchemaRelation& relation : table.relations) {
      listing += " " + relation.column + " -> " + relation.target_table + "." +
                 relation.target_column;
    }
    listing += "\n";
  }
  // The view and the partitions are left out, the partitioned table is
  // listed, and so is a table that inherits from another; secrets, which
  // the reader may not read, is named apart.
  EXPECT_EQ(listing,
            "customers (id integer, name text, tier text, total_spend "
            "numeric)\n"
            "invoices (id integer, customer_id integer, amount numeric, "
            "created_at timestamp without time zone) customer_id -> "
            "customers.id\n"
            "logins (user text, order integer, at_home boolean)\n"
            "readings (taken_on date, celsius double precision)\n"
            "authors (k integer)\n"
            "books (k integer)\n"
            "sensors (id integer)\n"
            "guestbook (line text)\n"
            "places (name text)\n"
            "cities (name text, population integer)\n");
  EXPECT_EQ(database->tables_not_readable(),
            std::vector<std::string>{"secrets"});
  const auto values = database->read_values(*tables);
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_GT(values->size(), 0U);
}

TEST_F(PostgresqlDatabaseTest, DescribesOnlyWhatTheUserMayRead) {
  const auto database = open("reader");
  ASSERT_NE(database, nullptr);
  auto tables = database->describe_tables(std::nullopt);
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  // customers was analysed; the others may be by now, or not.
  for (TableDescription& table : *tables) {
    SCOPED_TRACE(table.name);
    if (table.name == "customers") {
      EXPECT_EQ(table.estimated_from, RowEstimateSource::Statistics);
      EXPECT_EQ(table.estimated_rows, 3);
    }
    EXPECT_GE(table.estimated_rows, 0);
    table.estimated_from = RowEstimateSource::None;
  }
  // secrets is neither listed nor named by the foreign key to it.
  EXPECT_EQ(testing::table_listing(*tables),
            "customers unestimated\n"
            "  id integer not-null key-1\n"
            "  name text [Asha|Ben|Chidi]\n"
            "  tier text [gold|silver]\n"
            "  total_spend numeric\n"
            "invoices unestimated\n"
            "  id integer\n"
            "  customer_id integer\n"
            "  amount numeric\n"
            "  created_at timestamp without time zone\n"
            "  (customer_id) -> customers (id)\n"
            "logins unestimated\n"
            "  user text [asha|ben]\n"
            "  order integer\n"
            "  at_home boolean\n"
            "readings unestimated\n"
            "  taken_on date\n"
            "  celsius double precision\n"
            "authors unestimated\n"
            "  k integer\n"
            "books unestimated\n"
            "  k integer\n"
            "sensors unestimated\n"
            "  id integer\n"
            "guestbook unestimated\n"
            "  line text []\n"
            "places unestimated\n"
            "  name text []\n"
            "cities unestimated\n"
            "  name text []\n"
            "  population integer\n");
  EXPECT_EQ(database->tables_not_readable(),
            std::vector<std::string>{"secrets"});

  // Ctrl-C stops the reading, as it stops a statement.
  auto pressed = std::make_shared<bool>(false);
  const auto cancelled = open(
      "reader",
      {.timeout = seconds(30), .cancelled = [pressed] { return *pressed; }});
  ASSERT_NE(cancelled, nullptr);
  *pressed = true;
  const auto stopped = cancelled->describe_tables(std::nullopt);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "interrupted by Ctrl-C");

  struct Case {
    std::string asked, expected;
  };
  const std::string label =
      "the database \"postgresql://reader:***@127.0.0.1:" +
      environment("QUORVANE_PG_PORT") + "/shop\" ";
  const Case cases[] = {
      {"LOGINS", "logins statistics-or-not\n"},
      {"secrets", label + "has no table \"secrets\" this user may read"},
      {"nothing", label + "has no table \"nothing\" this user may read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const auto one = database->describe_tables(c.asked);
    EXPECT_EQ(one ? one->front().name + " statistics-or-not\n"
                  : one.error().message(),
              c.expected);
  }
}

TEST_F(PostgresqlDatabaseTest, TakesOnlyACallersStatementThatReads) {
  const std::string volatile_call =
      "which PostgreSQL marks VOLATILE: it may "
      "act outside the statement";
  const std::string server = "the database \"" + shown("reader") + "\": ";
  struct Case {
    std::string role, statement, expected;  // the rows, or the error
  };
  const Case cases[] = {
      {"reader", "SELECT name FROM customers WHERE tier = 'gold' ORDER BY id",
       "Asha|Chidi|"},
      {"reader", "SELECT count(*), now() > '2000-01-01' FROM invoices",
       "3 true|"},
      {"reader", "VALUES (1)", "1|"},
      {"reader", "SELECT 1; SELECT 2",
       "refused: the text is not exactly one statement (cannot insert "
       "multiple commands into a prepared statement)"},
      {"reader", "COMMIT; SELECT 1",
       "refused: the statement is not a query (syntax error at or near "
       "\"COMMIT\")"},
      {"reader", "SET default_transaction_read_only = off",
       "refused: the statement is not a query (syntax error at or near "
       "\"SET\")"},
      {"writer", "INSERT INTO guestbook VALUES ('signed')",
       "refused: the statement writes; only a query may run"},
      {"writer",
       "WITH gone AS (DELETE FROM guestbook RETURNING *) SELECT * FROM gone",
       "refused: the statement writes; only a query may run"},
      {"writer", "SELECT * FROM guestbook FOR UPDATE",
       "refused: the statement locks rows (FOR UPDATE, FOR SHARE)"},
      {"writer", "SELECT pg_terminate_backend(pg_backend_pid())",
       "refused: the statement calls pg_terminate_backend(integer,bigint), " +
           volatile_call},
      {"reader", "SELECT set_config('search_path', 'public', false)",
       "refused: the statement calls set_config(text,text,boolean), " +
           volatile_call},
      {"reader",
       "SELECT name FROM customers WHERE pg_advisory_lock(id) IS NULL",
       "refused: the statement calls pg_advisory_lock(bigint), " +
           volatile_call},
      {"reader", "SELECT count(*) FROM sensors",
       "refused: the statement calls pg_sleep(double precision), " +
           volatile_call},
      {"reader", "SELECT nosuch FROM customers",
       server + "column \"nosuch\" does not exist"},
      {"reader", "SELECT * FROM secrets",
       server + "permission denied for table secrets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + ": " + c.statement);
    const auto database = open(c.role);
    ASSERT_NE(database, nullptr);
    RowsAsText rows;
    const auto summary = database->run_statement(c.statement, 10, rows);
    std::string text;
    for (const auto& row : rows.rows) {
      for (size_t i = 0; i < row.size(); ++i) text += (i ? " " : "") + row[i];
      text += '|';
    }
    EXPECT_EQ(summary ? text : summary.error().message(), c.expected);
    const auto checked = database->check_statement(c.statement);
    EXPECT_EQ(checked ? "" : checked.error().message(),
              summary ? "" : c.expected);
  }
  // Nothing the writer was refused reached the table.
  RowsAsText count;
  EXPECT_EQ(run("writer", "SELECT count(*) FROM guestbook", &count), "");
  EXPECT_EQ(count.rows, (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(PostgresqlDatabaseTest, ValuesArriveWithTheirKinds) {
  RowsAsText rows;
  EXPECT_EQ(run("reader",
                "SELECT 1::int8 AS a, 2.5::float8 AS b, 'x'::text AS c, NULL "
                "AS d, '\\x01ff'::bytea AS e, true AS f, 1200.50::numeric AS g",
                &rows),
            "");
  using Kind = DatabaseValue::Kind;
  EXPECT_EQ(rows.names,
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  ASSERT_EQ(rows.rows.size(), 1U);
  EXPECT_EQ(rows.rows[0],
            (std::vector<std::string>{"1", "2.500000", "x", "NULL", "01ff",
                                      "true", "1200.50"}));
  EXPECT_EQ(
      rows.kinds[0],
      (std::vector<Kind>{Kind::Integer, Kind::Real, Kind::Text, Kind::Null,
                         Kind::Blob, Kind::Text, Kind::Text}));
}

TEST_F(PostgresqlDatabaseTest, RowsPastTheCapAreCountedNotKept) {
  const auto database = open("reader");
  ASSERT_NE(database, nullptr);
  RowsAsText rows;
  const auto summary =
      database->run("SELECT generate_series(1, 100000) AS n", 3, rows);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->rows_shown, 3U);
  EXPECT_EQ(summary->rows_beyond, 99997U);
  EXPECT_EQ(rows.rows.size(), 3U);
}

TEST_F(PostgresqlDatabaseTest, TheServerRefusesEveryWriteThatGetsPastUs) {
  // The writer may change guestbook; these statements skip every check of
  // ours and go to the server as they are.
  const std::string label = "the database \"" + shown("writer") + "\": ";
  const std::string read_only =
      label + "cannot execute INSERT in a read-only transaction";
  struct Case {
    std::vector<std::string> statements;  // run one after another
    std::string error;                    // of the last
  };
  const Case cases[] = {
      {{"INSERT INTO guestbook VALUES ('a')"}, read_only},
      {{"COMMIT; INSERT INTO guestbook VALUES ('b')"},
       label + "cannot insert multiple commands into a prepared statement"},
      {{"WITH w AS (INSERT INTO guestbook VALUES ('c') RETURNING *) "
        "SELECT * FROM w"},
       label + "cannot execute SELECT in a read-only transaction"},
      {{"COMMIT", "INSERT INTO guestbook VALUES ('d')"}, read_only},
      {{"SET default_transaction_read_only = off",
        "INSERT INTO guestbook VALUES ('e')"},
       read_only},
      {{"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
        "INSERT INTO guestbook VALUES ('f')"},
       read_only},
      {{"SELECT set_config('transaction_read_only', 'off', false)"},
       label + "transaction read-write mode must be set before any query"},
      {{"CREATE TABLE graffiti (x int)"},
       label + "cannot execute CREATE TABLE in a read-only transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements.back());
    const auto database = open("writer");
    ASSERT_NE(database, nullptr);
    std::string error;
    for (const std::string& statement : c.statements) {
      RowsAsText rows;
      const auto summary = database->run(statement, 10, rows);
      error = summary ? "" : summary.error().message();
    }
    EXPECT_EQ(error, c.error);
  }
  RowsAsText rows;
  EXPECT_EQ(run("writer", "SELECT count(*) FROM guestbook", &rows), "");
  EXPECT_EQ(rows.rows, (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(run("writer", "SELECT to_regclass('graffiti') IS NULL", &rows), "");
  EXPECT_EQ(rows.rows.back(), std::vector<std::string>{"true"});
}

TEST_F(PostgresqlDatabaseTest, TheSessionIsReadOnlyWhateverTheLocationAsks) {
  // The location's own options come first; the read-only default is added
  // after them and wins.
  auto database = open_database(
      location("writer") + "?options=-c%20default_transaction_read_only%3Doff",
      {.timeout = seconds(30), .cancelled = {}});
  ASSERT_TRUE(database.has_value()) << database.error().message();
  RowsAsText rows;
  const auto summary = (*database)->run(
      "SELECT current_setting('default_transaction_read_only') AS session, "
      "current_setting('transaction_read_only') AS now",
      10, rows);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(rows.rows, (std::vector<std::vector<std::string>>{{"on", "on"}}));
}

TEST_F(PostgresqlDatabaseTest, APermissionErrorIsTheServersMessage) {
  EXPECT_EQ(run("reader", "SELECT * FROM secrets"),
            "the database \"" + shown("reader") +
                "\": permission denied for table secrets");
}

TEST_F(PostgresqlDatabaseTest,
       TheTimeLimitAndCtrlCStopTheStatementOnTheServer) {
  struct Case {
    std::string name;
    seconds timeout;
    bool cancel;
    std::string error;
  };
  const Case cases[] = {
      {"timeout", seconds(1), false, "interrupted after the time limit of 1 s"},
      {"Ctrl-C", seconds(30), true, "interrupted by Ctrl-C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    std::function<bool()> cancelled;
    if (c.cancel) {
      cancelled = [started] {
        return std::chrono::steady_clock::now() - started > milliseconds(500);
      };
    }
    const auto database =
        open("reader", {.timeout = c.timeout, .cancelled = cancelled});
    ASSERT_NE(database, nullptr);
    RowsAsText rows;
    const auto summary =
        database->run("SELECT pg_sleep(30) AS nap, 'sleeper' AS tag", 5, rows);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().message(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
    // The statement no longer runs on the server, while its session is
    // still open.
    RowsAsText active;
    EXPECT_EQ(run("reader",
                  "SELECT count(*) FROM pg_stat_activity WHERE state = "
                  "'active' AND query LIKE '%''sleeper''%' AND pid <> "
                  "pg_backend_pid()",
                  &active),
              "");
    EXPECT_EQ(active.rows, (std::vector<std::vector<std::string>>{{"0"}}));
  }
}

TEST_F(PostgresqlDatabaseTest, AServerGoneMidResultIsAnError) {
  const auto database = open("reader");
  ASSERT_NE(database, nullptr);
  RowsAsText rows;
  // Once the first rows have come, an administrator ends the session.
  rows.on_first_row = [] {
    RowsAsText ended;
    EXPECT_EQ(run("writer",
                  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                  "WHERE usename = 'reader'",
                  &ended),
              "");
  };
  const auto summary = database->run(
      "SELECT n, pg_sleep(0.001) FROM generate_series(1, 100000) AS n", 1000000,
      rows);
  ASSERT_FALSE(summary.has_value());
  const std::string& message = summary.error().message();
  EXPECT_TRUE(message.starts_with("the database \"" + shown("reader") +
                                  "\": terminating connection due to "
                                  "administrator command") ||
              message.find("server closed the connection unexpectedly") !=
                  std::string::npos)
      << message;
}

}  // namespace
}  // namespace quorvane
