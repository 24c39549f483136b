// The SQLite database on real files made at test time: the schema in the
// catalogue shape, the text values indexed for questions, rows streamed with
// a cap, each failure, and the file left exactly as it was.
#include "database/sqlite_database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/hive/autonomous_text_to_sql.hpp"
#include "engine/schema/words.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sqlite_files.hpp"
#include "tests/support/table_listing.hpp"

namespace quorvane {
namespace {

using std::chrono::seconds;
using testing::file_state;
using testing::FileState;
using testing::make_sqlite_database;
using testing::SqliteConnection;
using testing::table_listing;

constexpr const char* kBuiltInSchema =
    "CREATE TABLE customers (id INT, name TEXT, tier TEXT, "
    "total_spend NUMERIC);"
    "CREATE TABLE invoices (id INT, customer_id INT REFERENCES customers(id), "
    "amount NUMERIC, created_at TIMESTAMP);";

// A value as the tests spell it: NULL, i:1, r:2.5, t:text, b:<hex>.
std::string describe(const DatabaseValue& value) {
  switch (value.kind) {
    case DatabaseValue::Kind::Null:
      return "NULL";
    case DatabaseValue::Kind::Integer:
      return "i:" + std::to_string(value.integer);
    case DatabaseValue::Kind::Real: {
      char text[32];
      std::snprintf(text, sizeof text, "r:%.17g", value.real);
      return text;
    }
    case DatabaseValue::Kind::Text:
      return "t:" + std::string(value.bytes);
    case DatabaseValue::Kind::Blob: {
      std::string hex = "b:";
      for (const char byte : value.bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x",
                      static_cast<unsigned char>(byte));
        hex += digits;
      }
      return hex;
    }
  }
  return "?";
}

// Keeps what a run hands on.
class CollectingSink : public RowSink {
 public:
  Result<void> columns(std::span<const std::string_view> names) override {
    column_names.assign(names.begin(), names.end());
    return {};
  }
  Result<void> row(std::span<const DatabaseValue> values) override {
    auto& row = rows.emplace_back();
    for (const auto& value : values) row.push_back(describe(value));
    return {};
  }
  std::vector<std::string> column_names;
  std::vector<std::vector<std::string>> rows;
};

class SqliteDatabaseTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const char* name) const {
    return folder_.path() / name;
  }

 private:
  testing::TempDir folder_;
};

std::unique_ptr<Database> open_or_fail(
    const std::filesystem::path& path,
    DatabaseLimits limits = testing::TEST_LIMITS) {
  auto database = open_sqlite_database(path, std::move(limits));
  EXPECT_TRUE(database.has_value()) << database.error().message();
  return database ? std::move(*database) : nullptr;
}

TEST_F(SqliteDatabaseTest, ReadsTheBuiltInSchemaBackExactly) {
  const auto path = file("shop.db");
  make_sqlite_database(path, kBuiltInSchema);
  const FileState before = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->dialect(), SqlDialect::Sqlite);
    const auto tables = database->read_schema();
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    EXPECT_EQ(*tables, build_schema_catalogue());
  }
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqliteDatabaseTest, OpensAPathThatLooksLikeUriSyntax) {
  // Read as a URI, this name would end at "we" ("#") and have "%3F" and
  // "%20" decoded. No "?" in it: Windows allows none in a name.
  const auto path = file("we#ird%3Fna%20me.db");
  make_sqlite_database(path, "CREATE TABLE t (a INT);");
  const FileState before = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    const auto tables = database->read_schema();
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    EXPECT_EQ(tables->size(), 1U);
  }
  EXPECT_EQ(file_state(path), before);
  EXPECT_FALSE(std::filesystem::exists(file("we")));
}

TEST_F(SqliteDatabaseTest, MapsEachShapeOfSchema) {
  struct Case {
    std::string name, script;
    std::vector<SchemaTable> tables;
  };
  const Case cases[] = {
      {"a foreign key the other way, its target spelled in another case",
       "CREATE TABLE Orders (order_id INTEGER PRIMARY KEY, "
       "customer INT REFERENCES CUSTOMERS(ID), note);"
       "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);",
       {{"Orders",
         {{"order_id", "INTEGER"}, {"customer", "INT"}, {"note", ""}},
         {{"customer", "customers", "id"}}},
        {"customers", {{"id", "INTEGER"}, {"name", "TEXT"}}, {}}}},
      {"keys to a primary key, over two columns, to a view, to nothing",
       "CREATE TABLE parent (a INT, b INT, code TEXT PRIMARY KEY, "
       "UNIQUE (a, b));"
       "CREATE TABLE nokey (z INT);"
       "CREATE VIEW parent_view AS SELECT * FROM parent;"
       "CREATE TABLE child (x INT, y INT, p TEXT REFERENCES parent, "
       "n INT REFERENCES nokey, v TEXT REFERENCES parent_view(code), "
       "gone INT REFERENCES missing(id), "
       "FOREIGN KEY (x, y) REFERENCES parent(a, b));",
       {{"parent", {{"a", "INT"}, {"b", "INT"}, {"code", "TEXT"}}, {}},
        {"nokey", {{"z", "INT"}}, {}},
        {"child",
         {{"x", "INT"},
          {"y", "INT"},
          {"p", "TEXT"},
          {"n", "INT"},
          {"v", "TEXT"},
          {"gone", "INT"}},
         {{"p", "parent", "code"}}}}},
      {"internal tables, views and a virtual table's storage left out",
       "CREATE TABLE zeta (id INTEGER PRIMARY KEY AUTOINCREMENT, total INT, "
       "doubled INT GENERATED ALWAYS AS (total * 2) VIRTUAL);"
       "CREATE TABLE alpha (k TEXT PRIMARY KEY) WITHOUT ROWID;"
       "CREATE VIEW zeta_view AS SELECT * FROM zeta;"
       "CREATE VIRTUAL TABLE docs USING fts5(title, body);"
       "INSERT INTO zeta (total) VALUES (1);"
       "ANALYZE;",
       {{"zeta", {{"id", "INTEGER"}, {"total", "INT"}, {"doubled", "INT"}}, {}},
        {"alpha", {{"k", "TEXT"}}, {}},
        {"docs", {{"title", ""}, {"body", ""}}, {}}}},
      {"names with quotes, blanks and non-ASCII letters; columns named like "
       "tables",
       "CREATE TABLE \"we\"\"ird Gr\xC3\xB6\xC3\x9F"
       "e\" (\"a\"\"b\" "
       "VARCHAR(20), \"order\" INT, customers TEXT);"
       "CREATE TABLE customers (id INT);",
       {{"we\"ird Gr\xC3\xB6\xC3\x9F"
         "e",
         {{"a\"b", "VARCHAR(20)"}, {"order", "INT"}, {"customers", "TEXT"}},
         {}},
        {"customers", {{"id", "INT"}}, {}}}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = file(("shape" + std::to_string(index++) + ".db").c_str());
    make_sqlite_database(path, c.script);
    const FileState before = file_state(path);
    {
      const auto database = open_or_fail(path);
      ASSERT_NE(database, nullptr);
      const auto tables = database->read_schema();
      ASSERT_TRUE(tables.has_value()) << tables.error().message();
      EXPECT_EQ(*tables, c.tables);
    }
    EXPECT_EQ(file_state(path), before);
  }
}

TEST_F(SqliteDatabaseTest, IndexesShortTextValuesOfTheFirstRowsByTheirKey) {
  const auto path = file("value_index.db");
  const std::string at_limit(VALUE_MAX_BYTES, 'a');
  const std::string over_limit(VALUE_MAX_BYTES + 1, 'b');
  // One character fewer than the limit, one byte more: the bound is bytes.
  const std::string over_in_bytes =
      "\xC3\xA9" + std::string(VALUE_MAX_BYTES - 1, 'c');
  std::string script =
      "CREATE TABLE department (dept_id INTEGER PRIMARY KEY, dept_name TEXT, "
      "budget REAL, logo BLOB, code);"
      "CREATE TABLE student (student_id INTEGER PRIMARY KEY, name TEXT, "
      "major TEXT, year INT);"
      "CREATE TABLE log (entry TEXT);"
      "INSERT INTO department VALUES"
      " (1, 'Computer Info. Systems', 1.5, x'414243', 2014),"
      " (2, 'History', NULL, NULL, '2014');"
      "INSERT INTO student VALUES (1, 'Ada', 'History', 2014),"
      " (2, 'Bob', 'History', '2015');";
  for (const std::string& name : {at_limit, over_limit, over_in_bytes}) {
    script += "INSERT INTO student (name) VALUES ('" + name + "');";
  }
  // The last five rows lie beyond the rows scanned.
  script +=
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE "
      "x < " +
      std::to_string(VALUE_SCAN_ROWS + 5) +
      ") INSERT INTO log SELECT CASE WHEN x <= " +
      std::to_string(VALUE_SCAN_ROWS) + " THEN 'early' ELSE 'late' END FROM n;";
  make_sqlite_database(path, script);
  const FileState before = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    const auto tables = database->read_schema();
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    ASSERT_EQ(tables->size(), 3U);
    ASSERT_EQ((*tables)[2].name, "log");
    const auto index = database->read_values(*tables);
    ASSERT_TRUE(index.has_value()) << index.error().message();

    // Each site as table.column=value, named through read_schema's order.
    const auto sites = [&](std::string_view key) {
      std::vector<std::string> named;
      for (const ValueSite& site : index->find(key)) {
        const SchemaTable& table = (*tables)[site.table];
        named.push_back(table.name + "." + table.columns[site.column].name +
                        "=" + site.value);
      }
      std::ranges::sort(named);
      return named;
    };
    using Names = std::vector<std::string>;
    struct Case {
      std::string key;
      Names sites;
    };
    const Case cases[] = {
        {"computer info systems",
         {"department.dept_name=Computer Info. Systems"}},
        // Seen in two columns, and twice in one of them.
        {"history", {"department.dept_name=History", "student.major=History"}},
        // The text '2014' only: the integers 2014 are not text.
        {"2014", {"department.code=2014"}},
        {"ada", {"student.name=Ada"}},
        {value_key(at_limit), {"student.name=" + at_limit}},
        {value_key(over_limit), {}},
        {value_key(over_in_bytes), {}},
        {"early", {"log.entry=early"}},
        {"late", {}},
        {"2015", {}},
        {"1.5", {}},
        {"abc", {}},
        // Keys are lower case: the value as stored is no key.
        {"Ada", {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(sites(c.key), c.sites);
    }
    // Those above and Bob: nothing else is indexed under another key.
    EXPECT_EQ(index->size(), 8U);
    EXPECT_EQ(index->longest_value_words(), 3U);
  }
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqliteDatabaseTest, StreamsRowsUpToTheCapAndCountsTheRest) {
  const auto path = file("values.db");
  make_sqlite_database(
      path,
      "CREATE TABLE v (k INT, value);"
      "INSERT INTO v VALUES (1, NULL), (2, -9223372036854775808), (3, 2.5),"
      "(4, 'a,b \"c\"\nd'), (5, x'00ff10'), (6, ''), (7, 1e300);");
  const FileState before = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    CollectingSink all;
    const auto summary =
        database->run("SELECT k, value FROM v ORDER BY k", 1000, all);
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    EXPECT_EQ(summary->rows_shown, 7U);
    EXPECT_EQ(summary->rows_beyond, 0U);
    EXPECT_EQ(all.column_names, (std::vector<std::string>{"k", "value"}));
    const std::vector<std::vector<std::string>> rows = {
        {"i:1", "NULL"},
        {"i:2", "i:-9223372036854775808"},
        {"i:3", "r:2.5"},
        {"i:4", "t:a,b \"c\"\nd"},
        {"i:5", "b:00ff10"},
        {"i:6", "t:"},
        {"i:7", "r:1.0000000000000001e+300"}};
    EXPECT_EQ(all.rows, rows);

    CollectingSink capped;
    const auto counted = database->run("SELECT * FROM v", 2, capped);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->rows_shown, 2U);
    EXPECT_EQ(counted->rows_beyond, 5U);
    EXPECT_EQ(capped.rows.size(), 2U);
  }
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqliteDatabaseTest, RefusesAnythingButOneReadOnlyStatement) {
  const auto path = file("guarded.db");
  make_sqlite_database(path,
                       "CREATE TABLE t (a INT); INSERT INTO t VALUES (1);");
  const FileState before = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    struct Case {
      std::string statement, error;
    };
    const Case cases[] = {
        {"DELETE FROM t",
         "refused: SQLite does not judge the statement read-only"},
        {"INSERT INTO t VALUES (2)",
         "refused: SQLite does not judge the statement read-only"},
        {"SELECT * FROM t; DELETE FROM t",
         "refused: the text is not exactly one statement"},
        {"", "refused: the text is not exactly one statement"},
        {"SELECT * FROM nowhere",
         "the database \"" + path.string() + "\": no such table: nowhere"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.statement);
      CollectingSink sink;
      const auto summary = database->run(c.statement, 10, sink);
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error().message(), c.error);
    }
  }
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqliteDatabaseTest, FailsClearlyOnFilesItCannotRead) {
  const auto missing = file("missing.db");
  const auto folder = file("folder.db");
  std::filesystem::create_directory(folder);
  const auto text = file("notes.txt");
  testing::write_file(text, "these are notes, not a database\n");
  const auto empty = file("empty.db");
  testing::write_file(empty, "");
  const auto views = file("views.db");
  make_sqlite_database(views, "CREATE VIEW v AS SELECT 1 AS one;");
  const auto corrupt = file("corrupt.db");
  make_sqlite_database(corrupt, kBuiltInSchema);
  {
    std::string bytes = testing::read_file(corrupt);
    bytes[100] = '\xFF';  // the page type of the schema's first page
    testing::write_file(corrupt, bytes);
  }

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {missing, "cannot open \"" + missing.string() + "\": no such file"},
      {folder, "cannot open \"" + folder.string() + "\": not a file"},
      {text, "\"" + text.string() + "\" is not a SQLite database"},
      {empty, "the database \"" + empty.string() + "\" has no tables"},
      {views, "the database \"" + views.string() + "\" has no tables"},
      {corrupt, "the database \"" + corrupt.string() + "\" is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const bool existed = std::filesystem::exists(c.path);
    const FileState before = std::filesystem::is_regular_file(c.path)
                                 ? file_state(c.path)
                                 : FileState{};
    auto database = open_sqlite_database(c.path, testing::TEST_LIMITS);
    Error error("");
    if (!database) {
      error = database.error();
    } else {
      const auto tables = (*database)->read_schema();
      ASSERT_FALSE(tables.has_value());
      error = tables.error();
      database->reset();
    }
    EXPECT_EQ(error.message(), c.error);
    EXPECT_EQ(std::filesystem::exists(c.path), existed);
    if (std::filesystem::is_regular_file(c.path)) {
      EXPECT_EQ(file_state(c.path), before);
    }
  }
}

TEST_F(SqliteDatabaseTest, ReportsALockedDatabaseAtTheTimeLimit) {
  const auto path = file("locked.db");
  make_sqlite_database(path, kBuiltInSchema);
  const FileState before = file_state(path);
  {
    SqliteConnection writer(path);
    writer.exec(
        "BEGIN EXCLUSIVE; INSERT INTO customers VALUES (1, 'a', 'b', 2);");
    const auto started = std::chrono::steady_clock::now();
    const auto database = open_or_fail(path, {seconds(1), {}});
    ASSERT_NE(database, nullptr);
    const auto tables = database->read_schema();
    ASSERT_FALSE(tables.has_value());
    EXPECT_EQ(tables.error().message(),
              "the database \"" + path.string() +
                  "\" is locked by another connection");
    EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(1));
    writer.exec("ROLLBACK;");
  }
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqliteDatabaseTest, ReadsAWalDatabaseWithoutCreatingItsLog) {
  const auto path = file("wal.db");
  make_sqlite_database(path,
                       "PRAGMA journal_mode = WAL; CREATE TABLE t (a INT);"
                       "INSERT INTO t VALUES (1);");
  FileState before = file_state(path);
  ASSERT_TRUE(before.side_files.empty());
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    ASSERT_TRUE(database->read_schema().has_value());
    CollectingSink sink;
    ASSERT_TRUE(database->run("SELECT a FROM t", 10, sink).has_value());
    EXPECT_EQ(sink.rows, (std::vector<std::vector<std::string>>{{"i:1"}}));
  }
  EXPECT_EQ(file_state(path), before);

  // With a writer at work, its committed rows are in the log: they are read.
  SqliteConnection writer(path);
  writer.exec("INSERT INTO t VALUES (2);");
  before = file_state(path);
  ASSERT_EQ(before.side_files, (std::vector<std::string>{"-wal", "-shm"}));
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    CollectingSink sink;
    ASSERT_TRUE(
        database->run("SELECT a FROM t ORDER BY a", 10, sink).has_value());
    EXPECT_EQ(sink.rows,
              (std::vector<std::vector<std::string>>{{"i:1"}, {"i:2"}}));
  }
  EXPECT_EQ(file_state(path).bytes, before.bytes);
  EXPECT_EQ(file_state(path).modified, before.modified);
}

TEST_F(SqliteDatabaseTest, InterruptsAStatementAtTheTimeLimitOrOnRequest) {
  const auto path = file("slow.db");
  make_sqlite_database(path, "CREATE TABLE t (a INT);");
  const std::string endless =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
      "SELECT count(*) FROM n";
  {
    const auto started = std::chrono::steady_clock::now();
    const auto database = open_or_fail(path, {seconds(1), {}});
    ASSERT_NE(database, nullptr);
    CollectingSink sink;
    const auto summary = database->run(endless, 10, sink);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().message(),
              "interrupted after the time limit of 1 s");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, seconds(1));
    EXPECT_LT(took, seconds(10));
  }
  {
    int polls = 0;
    const auto database =
        open_or_fail(path, {seconds(60), [&] { return ++polls > 50; }});
    ASSERT_NE(database, nullptr);
    CollectingSink sink;
    const auto summary = database->run(endless, 10, sink);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().message(), "interrupted by Ctrl-C");
  }
}

TEST_F(SqliteDatabaseTest, TakesOnlyACallersStatementThatReads) {
  const auto path = file("callers.db");
  make_sqlite_database(path,
                       "CREATE TABLE t (a INT, b TEXT);"
                       "INSERT INTO t VALUES (1, 'x'), (2, 'y');");
  const FileState before = file_state(path);
  const auto database = open_or_fail(path);
  ASSERT_NE(database, nullptr);
  struct Case {
    std::string statement, expected;  // the rows, or the error
  };
  const Case cases[] = {
      {"SELECT a, upper(b) FROM t ORDER BY a", "i:1 t:X|i:2 t:Y|"},
      {"SELECT count(*) FROM t -- how many", "i:2|"},
      {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
       "WHERE x < 3) SELECT sum(x) FROM n",
       "i:6|"},
      {"SELECT 1; ", "i:1|"},
      {"SELECT value FROM json_each('[5, 6]')", "i:5|i:6|"},
      {"UPDATE sqlite_master SET sql = ''",
       "the database \"" + path.string() +
           "\": table sqlite_master may not be modified"},
      {"SELECT 1; SELECT 2", "refused: the text holds more than one statement"},
      {"SELECT 1; DELETE FROM t",
       "refused: the text holds more than one statement"},
      {"INSERT INTO t VALUES (3, 'z')",
       "refused: it writes to the table \"t\""},
      {"WITH d AS (SELECT 1) DELETE FROM t WHERE a IN (SELECT * FROM d)",
       "refused: it writes to the table \"t\""},
      {"COMMIT", "refused: it begins or ends a transaction"},
      {"ATTACH 'other.db' AS other",
       "refused: it attaches or detaches a database"},
      {"PRAGMA query_only = OFF", "refused: it runs PRAGMA \"query_only\""},
      {"PRAGMA table_info(t)", "refused: it runs PRAGMA \"table_info\""},
      {"CREATE TABLE u (a INT)",
       "refused: it writes to the table \"sqlite_master\""},
      {"REINDEX", "refused: it is not a query"},
      {"VACUUM", "refused: SQLite does not judge the statement read-only"},
      {"SELECT random()",
       "refused: it calls the function \"random\", which is not one of those "
       "that only compute a value"},
      {"SELECT a FROM t WHERE last_insert_rowid() > 0",
       "refused: it calls the function \"last_insert_rowid\", which is not "
       "one of those that only compute a value"},
      {"SELECT nosuch FROM t",
       "the database \"" + path.string() + "\": no such column: nosuch"},
      {"", "refused: the text holds no statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    CollectingSink sink;
    const auto summary = database->run_statement(c.statement, 10, sink);
    std::string rows;
    for (const auto& row : sink.rows) {
      for (size_t i = 0; i < row.size(); ++i) rows += (i ? " " : "") + row[i];
      rows += '|';
    }
    EXPECT_EQ(summary ? rows : summary.error().message(), c.expected);
    const auto checked = database->check_statement(c.statement);
    EXPECT_EQ(checked.has_value(), summary.has_value());
  }
  // A PRAGMA as a table-valued function passes the check and is refused
  // when it would run.
  CollectingSink sink;
  const auto pragma = database->run_statement(
      "SELECT name FROM pragma_table_info('t')", 10, sink);
  ASSERT_FALSE(pragma.has_value());
  EXPECT_EQ(pragma.error().message(), "refused: it runs PRAGMA \"table_info\"");
  EXPECT_TRUE(sink.rows.empty());
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqliteDatabaseTest, DescribesEachTableWithKeysEstimatesAndExamples) {
  const auto path = file("described.db");
  make_sqlite_database(
      path,
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
      "note, total NUMERIC);"
      "INSERT INTO customers VALUES (7, 'Ben', 'x', 1), (3, 'Asha', 2, 2),"
      "(5, 'Chidi', 'y', 3), (6, 'Ben', NULL, 4), (8, 'Dan', 'z', 5);"
      "CREATE TABLE pairs (a TEXT, b INT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
      "CREATE TABLE links (a VARCHAR(9), b INT, gone INT REFERENCES missing,"
      " FOREIGN KEY (a, b) REFERENCES pairs,"
      " FOREIGN KEY (b) REFERENCES customers (id));"
      "INSERT INTO links VALUES ('" +
          std::string(45, 'w') + "é', 1, NULL);");
  const FileState before = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    const auto tables = database->describe_tables(std::nullopt);
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    // Examples are the first distinct texts in order, at most three, each
    // cut to 40 characters; a column without a type may hold text. A key to
    // a table that is not there is left out; the keys come in SQLite's
    // order, the last declared first.
    EXPECT_EQ(table_listing(*tables),
              "customers ~8 rowid\n"
              "  id INTEGER not-null key-1\n"
              "  name TEXT not-null [Asha|Ben|Chidi]\n"
              "  note  [x|y|z]\n"
              "  total NUMERIC\n"
              "pairs unestimated\n"
              "  a TEXT not-null key-1 []\n"
              "  b INT not-null key-2\n"
              "links ~1 rowid\n"
              "  a VARCHAR(9) [" +
                  std::string(40, 'w') +
                  "…]\n"
                  "  b INT\n"
                  "  gone INT\n"
                  "  (b) -> customers (id)\n"
                  "  (a, b) -> pairs (a, b)\n");
  }
  {
    // After ANALYZE, the statistics' count stands in for the rowid.
    SqliteConnection writer(path);
    writer.exec("ANALYZE");
  }
  const FileState analysed = file_state(path);
  {
    const auto database = open_or_fail(path);
    ASSERT_NE(database, nullptr);
    const auto tables = database->describe_tables("customers");
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    ASSERT_EQ(tables->size(), 1U);
    EXPECT_EQ(tables->front().estimated_from, RowEstimateSource::Statistics);
    EXPECT_EQ(tables->front().estimated_rows, 5);
  }
  EXPECT_EQ(file_state(path), analysed);
  EXPECT_NE(analysed, before);
}

TEST_F(SqliteDatabaseTest, DescribesOneTableByItsNameOrSaysThereIsNone) {
  const auto path = file("named.db");
  make_sqlite_database(path,
                       "CREATE TABLE Orders (id INT); CREATE TABLE t (a INT);");
  const auto database = open_or_fail(path);
  ASSERT_NE(database, nullptr);
  struct Case {
    std::string asked, expected;
  };
  const std::string label = "\"" + path.string() + "\"";
  const Case cases[] = {
      {"Orders", "Orders ~0 rowid\n  id INT\n"},
      {"ORDERS", "Orders ~0 rowid\n  id INT\n"},
      {"orders2", "the database " + label + " has no table \"orders2\""},
      {"x\x1b[2J", "the database " + label + " has no table \"x\\x1B[2J\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const auto tables = database->describe_tables(c.asked);
    EXPECT_EQ(tables ? table_listing(*tables) : tables.error().message(),
              c.expected);
  }
}

TEST_F(SqliteDatabaseTest, DescribingStopsAtTheTimeLimitOrOnRequest) {
  const auto path = file("wide.db");
  std::string script;
  for (int i = 0; i < 50; ++i) {
    script += "CREATE TABLE t" + std::to_string(i) + " (a TEXT);";
  }
  make_sqlite_database(path, script);
  const auto database = open_or_fail(path, {seconds(60), [] { return true; }});
  ASSERT_NE(database, nullptr);
  const auto tables = database->describe_tables(std::nullopt);
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error().message(), "interrupted by Ctrl-C");
}

}  // namespace
}  // namespace quorvane
