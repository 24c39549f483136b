// quorvane sql over the user's own SQLite database, through the built
// binary: each schema shape's statement, its reading of the question and its
// rows compared whole, every format, the row cap, the time limit and Ctrl-C,
// each error, and the database file left exactly as it was after every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/sqlite_files.hpp"

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::file_state;
using testing::FileState;
using testing::make_sqlite_database;
using testing::ProcessOptions;
using testing::ProcessResult;

// The built-in catalogue's own schema, with rows.
constexpr const char* SHOP =
    "CREATE TABLE customers (id INT, name TEXT, tier TEXT, "
    "total_spend NUMERIC);"
    "CREATE TABLE invoices (id INT, customer_id INT REFERENCES customers(id), "
    "amount NUMERIC, created_at TIMESTAMP);"
    "INSERT INTO customers VALUES (1, 'Asha', 'gold', 1200.5),"
    "(2, 'Ben', 'silver', 80), (3, 'Chidi', 'gold', NULL);"
    "INSERT INTO invoices VALUES (10, 1, 500, '2026-01-02'),"
    "(11, 1, 700.25, '2026-02-03'), (12, 3, 20, '2026-03-04');";

// These lines come before the question is read, so they also open the runs that end in a blocked
// or a not understood question. Both arguments go in unescaped, so a request with a bare double
// quote is expected back with it.
std::string opening(const std::string& request, const std::string& database) {
  return "[*] Synthesizing Production SQL from Natural Language...\n"
         "[+] Natural Language Input    : \"" +
         request +
         "\"\n"
         "[+] Database                  : \"" +
         database + "\"\n";
}

// The report for a database; `reading` is the lines between the statement
// and the read-only check: the part of the statement each word produced, the
// words not understood and the join that could not be written.
std::string report(const std::string& request, const std::string& database,
                   const std::string& tables, const std::string& statement,
                   const std::string& reading) {
  // `tables` is the whole bracketed list, and `reading` must end each of its lines with a line
  // break because the next line follows directly. Names that the binary escapes must be passed in
  // already escaped. The rows are not part of the report, so callers append them.
  return opening(request, database) +
         "[+] Tables Referenced         : " + tables +
         "\n"
         "[+] Synthesized SQL Query     : \"" +
         statement + "\"\n" + reading +
         "[+] Safe Read-Only Check      : PASS (true)\n"
         "[+] Dialect Target            : Sqlite\n"
         "[✓] SQL query compiled in <0.1ms without external cloud LLM.\n";
}

// The text has the "Error: " prefix and the final line break because the tests compare standard
// error whole. A csv run puts the opening lines in front of it on the same stream.
const std::string NOT_UNDERSTOOD =
    "Error: nothing in the question names a table, a column or a value of "
    "the database\n";

class SqlDatabaseTest : public ::testing::Test {
 protected:
  // A database made from `script` in the test's folder.
  std::filesystem::path database(const std::string& name,
                                 const std::string& script) {
    auto path = folder_.path() / name;
    make_sqlite_database(path, script);
    return path;
  }

  // Runs quorvane and checks that `path` is exactly as it was before.
  ProcessResult run_on(const std::filesystem::path& path,
                       const std::vector<std::string>& args,
                       const ProcessOptions& options = {}) {
    // Whether the file exists is recorded apart from its state, so that a run on a missing path
    // can be checked too: it must still be missing afterwards.
    const bool existed = std::filesystem::exists(path);
    const FileState before = existed ? file_state(path) : FileState{};
    // The state is taken right before and right after the run, so no other connection may change
    // the file in between. Tests with a writer at work call run_process themselves.
    ProcessResult result = testing::run_process(QUORVANE_BINARY, args, options);
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed) {
      EXPECT_EQ(file_state(path), before);
    }
    return result;
  }

  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  // The folder lives as long as the fixture object, which GoogleTest makes anew for each test, so
  // file names need to differ only within one test.
  testing::TempDir folder_;
};

TEST_F(SqlDatabaseTest, TheBuiltInSchemaWithRows) {
  const auto path = database("shop.db", SHOP);
  const std::string db = path.string();
  const std::string customers = R"(["customers"])";
  // The rule under the header is as wide as the longest cell, here "Chidi" with five letters. Two
  // cases share these rows: the plain list and the one with LIMIT 10, which is more than the three
  // customers there are.
  const std::string names =
      "name\n"
      "-----\n"
      "Asha\n"
      "Ben\n"
      "Chidi\n";
  // Asha's invoices: her name is a value of customers.name, which the
  // invoices reach through their foreign key.
  const std::string invoices_of_asha = report(
      "invoices of Asha", db, R"(["invoices", "customers"])",
      R"(SELECT t1.* FROM "invoices" AS t1 JOIN "customers" AS t2 ON t1.customer_id = t2.id WHERE t2.name = 'Asha')",
      "[+] Column                    : t1.* (implied)\n"
      "[+] Table                     : \"invoices\" ← \"invoices\"\n"
      "[+] Table                     : \"customers\" (implied)\n"
      "[+] Condition                 : t2.name = 'Asha' ← \"Asha\"\n");
  struct Case {
    std::string request, expected;
  };
  // The results follow from SHOP. The amounts 500, 700.25 and 20 add up to 1220.25, and the
  // invoices belong to customers 1, 1 and 3, so Ben alone has none. The IS NOT NULL in the
  // subquery matters because NOT IN over a list holding a NULL is never true and would return no
  // rows. The blocked DROP is reported on standard output with exit code 0, unlike a question that
  // is not understood.
  const Case cases[] = {
      // A table alone is read as the column that names its rows.
      {"show all customers",
       report("show all customers", db, customers,
              R"(SELECT name FROM "customers")",
              "[+] Column                    : name (implied)\n"
              "[+] Table                     : \"customers\" ← "
              "\"customers\"\n") +
           names},
      {"How many customers are there?",
       report("How many customers are there?", db, customers,
              R"(SELECT count(*) FROM "customers")",
              "[+] Column                    : count(*) ← \"How many "
              "customers\"\n"
              "[+] Table                     : \"customers\" ← "
              "\"customers\"\n") +
           "count(*)\n"
           "--------\n"
           "       3\n"},
      {"What is the total amount of invoices?",
       report("What is the total amount of invoices?", db, R"(["invoices"])",
              R"(SELECT sum(amount) FROM "invoices")",
              "[+] Column                    : sum(amount) ← \"total "
              "amount\"\n"
              "[+] Table                     : \"invoices\" ← "
              "\"invoices\"\n") +
           "sum(amount)\n"
           "-----------\n"
           "    1220.25\n"},
      {"How many customers are in each tier?",
       report("How many customers are in each tier?", db, customers,
              R"(SELECT tier, count(*) FROM "customers" GROUP BY tier)",
              "[+] Column                    : tier (implied)\n"
              "[+] Column                    : count(*) ← \"How many "
              "customers\"\n"
              "[+] Table                     : \"customers\" ← "
              "\"customers\"\n"
              "[+] Grouping                  : tier ← \"in each tier\"\n") +
           "tier   | count(*)\n"
           "-------+---------\n"
           "gold   |        2\n"
           "silver |        1\n"},
      // Chidi's total spend is NULL, which sorts last.
      {"names of the 2 customers with the highest total spend",
       report(
           "names of the 2 customers with the highest total spend", db,
           customers,
           R"(SELECT name FROM "customers" ORDER BY total_spend DESC LIMIT 2)",
           "[+] Column                    : name ← \"names\"\n"
           "[+] Table                     : \"customers\" ← "
           "\"customers\"\n"
           "[+] Ordering                  : total_spend DESC LIMIT 2 ← "
           "\"2 customers with the highest total spend\"\n") +
           "name\n"
           "----\n"
           "Asha\n"
           "Ben\n"},
      {"invoices of Asha", invoices_of_asha +
                               "id | customer_id | amount | created_at\n"
                               "---+-------------+--------+-----------\n"
                               "10 |           1 |    500 | 2026-01-02\n"
                               "11 |           1 | 700.25 | 2026-02-03\n"},
      {"customers without invoices",
       report(
           "customers without invoices", db, customers,
           R"(SELECT name FROM "customers" WHERE id NOT IN (SELECT customer_id FROM "invoices" WHERE customer_id IS NOT NULL))",
           "[+] Column                    : name (implied)\n"
           "[+] Table                     : \"customers\" ← \"customers\"\n"
           "[+] Condition                 : id NOT IN (SELECT customer_id "
           "FROM \"invoices\" WHERE customer_id IS NOT NULL) ← \"without "
           "invoices\"\n") +
           "name\n"
           "----\n"
           "Ben\n"},
      // No column or value of the schema says "active": the word is left
      // out and the report says so.
      {"top 10 active customers",
       report("top 10 active customers", db, customers,
              R"(SELECT name FROM "customers" LIMIT 10)",
              "[+] Column                    : name (implied)\n"
              "[+] Table                     : \"customers\" ← "
              "\"customers\"\n"
              "[+] Limit                     : LIMIT 10 ← \"top 10\"\n"
              "[!] Words Not Understood      : \"active\"\n") +
           names},
      {"drop table customers",
       opening("drop table customers", db) +
           "[!] Destructive Query Blocked : SAFETY VIOLATION: Destructive "
           "command detected: DROP TABLE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Each request runs with --execute, the blocked one too, so run_on's comparison also shows
    // that "drop table customers" left the table in place.
    const ProcessResult result =
        run_on(path, {"sql", "-q", c.request, "--database", db, "--execute"});
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
  }

  // Without --execute, the report alone.
  const ProcessResult plain =
      run_on(path, {"sql", "-q", "invoices of Asha", "--database", db});
  EXPECT_EQ(plain.out, invoices_of_asha);
  EXPECT_EQ(plain.exit_code, 0);
}

TEST_F(SqlDatabaseTest, EachShapeOfSchema) {
  // The literal is split before the final "e" because a hex escape takes every hex digit that
  // follows: \x9Fe would be read as one escape too large for a char. The other spellings of this
  // name are split for the same reason.
  const std::string weird =
      "we\"ird Gr\xC3\xB6\xC3\x9F"
      "e";  // we"ird Größe
  struct Case {
    std::string name, script, request, tables, statement, reading, rows;
  };
  // Several cases rest on a detail of their script. PLANS(ID) is written in another case than the
  // table it refers to, which is also created later. The "we"ird" table is asked for in capitals,
  // with Ö for ö. "bank" finds "banks". AUTOINCREMENT makes sqlite_sequence and ANALYZE makes
  // sqlite_stat1, so both internal tables exist and must still be reported as words not
  // understood.
  const Case cases[] = {
      {"the foreign key from the first table to the second",
       "CREATE TABLE accounts (id INTEGER PRIMARY KEY, owner TEXT, "
       "plan_ref INT REFERENCES PLANS(ID));"
       "CREATE TABLE plans (id INTEGER PRIMARY KEY, title TEXT);"
       "INSERT INTO plans VALUES (1, 'basic'), (2, 'pro');"
       "INSERT INTO accounts VALUES (7, 'Asha', 2), (8, 'Ben', 1);",
       "owners of accounts and titles of plans", R"(["accounts", "plans"])",
       R"(SELECT t1.owner, t2.title FROM "accounts" AS t1 JOIN "plans" AS t2 ON t1.plan_ref = t2.id)",
       "[+] Column                    : t1.owner ← \"owners\"\n"
       "[+] Column                    : t2.title ← \"titles\"\n"
       "[+] Table                     : \"accounts\" ← \"accounts\"\n"
       "[+] Table                     : \"plans\" ← \"plans\"\n",
       "owner | title\n"
       "------+------\n"
       "Asha  | pro\n"
       "Ben   | basic\n"},
      {"two tables without a foreign key",
       "CREATE TABLE cats (whiskers INT); CREATE TABLE dogs (bark TEXT);"
       "INSERT INTO cats VALUES (12); INSERT INTO dogs VALUES ('woof');",
       "cats and dogs", R"(["cats"])", R"(SELECT * FROM "cats")",
       "[+] Column                    : * (implied)\n"
       "[+] Table                     : \"cats\" ← \"cats\"\n"
       "[!] Join Not Written          : no foreign key path links \"dogs\" "
       "with the other tables; the query leaves it out\n",
       "whiskers\n"
       "--------\n"
       "      12\n"},
      {"a table named with a double quote, a blank and non-ASCII letters",
       "CREATE TABLE \"we\"\"ird Gr\xC3\xB6\xC3\x9F"
       "e\" (\"a\"\"b\" TEXT);"
       "INSERT INTO \"we\"\"ird Gr\xC3\xB6\xC3\x9F"
       "e\" VALUES ('x');",
       "WE\"IRD GR\xC3\x96\xC3\x9F"
       "E",
       "[\"" + weird + "\"]",
       "SELECT * FROM \"we\"\"ird Gr\xC3\xB6\xC3\x9F"
       "e\"",
       "[+] Column                    : * (implied)\n"
       "[+] Table                     : \"we\"\"ird Gr\xC3\xB6\xC3\x9F"
       "e\" ← \"WE\"IRD GR\xC3\x96\xC3\x9F"
       "E\"\n",
       "a\"b\n"
       "---\n"
       "x\n"},
      // Branches stand between customers and banks with data of their own:
      // a join through them is a reading to check.
      {"a join through a table the question does not name",
       "CREATE TABLE banks (id INTEGER PRIMARY KEY, bank_name TEXT);"
       "CREATE TABLE branches (id INTEGER PRIMARY KEY, city TEXT, "
       "bank INT REFERENCES banks(id));"
       "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT, "
       "branch INT REFERENCES branches(id));"
       "INSERT INTO banks VALUES (1, 'Acme'), (2, 'Zenith');"
       "INSERT INTO branches VALUES (1, 'Pune', 1), (2, 'Leeds', 2);"
       "INSERT INTO customers VALUES (1, 'Asha', 1), (2, 'Ben', 2);",
       "names of customers of the bank Acme",
       R"(["customers", "branches", "banks"])",
       R"(SELECT t1.name FROM "customers" AS t1 JOIN "branches" AS t2 ON t1.branch = t2.id JOIN "banks" AS t3 ON t2.bank = t3.id WHERE t3.bank_name = 'Acme')",
       "[+] Column                    : t1.name ← \"names\"\n"
       "[+] Table                     : \"customers\" ← \"customers\"\n"
       "[+] Table                     : \"branches\" (implied)\n"
       "[+] Table                     : \"banks\" ← \"bank\"\n"
       "[+] Condition                 : t3.bank_name = 'Acme' ← \"Acme\"\n"
       "[!] Not Sure                  : joins through tables the question "
       "does not name: \"branches\"\n",
       "name\n"
       "----\n"
       "Asha\n"},
      // The word names the table, not the column of orders named like it.
      {"a column named like a table",
       "CREATE TABLE orders (id INTEGER PRIMARY KEY, "
       "customers TEXT REFERENCES customers(name));"
       "CREATE TABLE customers (name TEXT PRIMARY KEY);"
       "INSERT INTO customers VALUES ('Asha');"
       "INSERT INTO orders VALUES (1, 'Asha');",
       "customers", R"(["customers"])", R"(SELECT name FROM "customers")",
       "[+] Column                    : name (implied)\n"
       "[+] Table                     : \"customers\" ← \"customers\"\n",
       "name\n"
       "----\n"
       "Asha\n"},
      // "active" is a value of the "Status" column; "plan" is a keyword.
      {"a mixed-case status column and a column named like a keyword",
       "CREATE TABLE plans (id INTEGER PRIMARY KEY, title TEXT);"
       "CREATE TABLE members (id INTEGER PRIMARY KEY, \"Status\" TEXT, "
       "plan INT REFERENCES plans(id));"
       "INSERT INTO plans VALUES (1, 'basic');"
       "INSERT INTO members VALUES (5, 'ACTIVE', 1), (6, 'CLOSED', 1);",
       "active members and their plans", R"(["members", "plans"])",
       R"(SELECT t1.* FROM "members" AS t1 JOIN "plans" AS t2 ON t1."plan" = t2.id WHERE t1."Status" = 'ACTIVE')",
       "[+] Column                    : t1.* (implied)\n"
       "[+] Table                     : \"members\" ← \"members\"\n"
       "[+] Table                     : \"plans\" ← \"plans\"\n"
       "[+] Condition                 : t1.\"Status\" = 'ACTIVE' ← "
       "\"active\"\n",
       "id | Status | plan\n"
       "---+--------+-----\n"
       " 5 | ACTIVE |    1\n"},
      {"views and internal tables left out",
       "CREATE TABLE ledger (entry INTEGER PRIMARY KEY AUTOINCREMENT, "
       "sum INT);"
       "CREATE VIEW summary AS SELECT count(*) AS entries FROM ledger;"
       "INSERT INTO ledger (sum) VALUES (3); ANALYZE;",
       "ledger and summary and sqlite_sequence and sqlite_stat1",
       R"(["ledger"])", R"(SELECT * FROM "ledger")",
       "[+] Column                    : * (implied)\n"
       "[+] Table                     : \"ledger\" ← \"ledger\"\n"
       "[!] Words Not Understood      : \"summary\", \"sqlite_sequence\", "
       "\"sqlite_stat1\"\n",
       "entry | sum\n"
       "------+----\n"
       "    1 |   3\n"},
      // A schema may name SQLite's math functions: without them the
      // database would not even open.
      {"a column that a math function generates",
       "CREATE TABLE squares (id INTEGER PRIMARY KEY, area REAL, "
       "side REAL GENERATED ALWAYS AS (sqrt(area)) VIRTUAL);"
       "INSERT INTO squares (id, area) VALUES (1, 4.0), (2, 9.0);",
       "squares", R"(["squares"])", R"(SELECT * FROM "squares")",
       "[+] Column                    : * (implied)\n"
       "[+] Table                     : \"squares\" ← \"squares\"\n",
       "id | area | side\n"
       "---+------+-----\n"
       " 1 |  4.0 |  2.0\n"
       " 2 |  9.0 |  3.0\n"},
  };
  // The counter gives each case a file of its own, shape0.db, shape1.db and so on. Several scripts
  // create tables of the same name, such as "customers" and "plans", which would clash in a shared
  // file.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path =
        database("shape" + std::to_string(index++) + ".db", c.script);
    const std::string db = path.string();
    const ProcessResult result =
        run_on(path, {"sql", "-q", c.request, "--database", db, "--execute"});
    // Comparing the report and the rows as one string also fixes their order and shows that
    // nothing stands between them.
    EXPECT_EQ(result.out,
              report(c.request, db, c.tables, c.statement, c.reading) + c.rows);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST_F(SqlDatabaseTest, AQuestionThatNamesNothingOfTheDatabaseFails) {
  const auto path = database("shop.db", SHOP);
  const std::string db = path.string();
  struct Case {
    std::string request;
    std::vector<std::string> options;
    std::string out, err;
  };
  // The two cases differ in the stream. The plain run has its opening lines on standard output and
  // only the error on standard error. The csv run keeps standard output empty, so a program
  // reading the rows gets no stray text. An empty question is handled like one that names nothing.
  const Case cases[] = {
      {"What is the weather like today?",
       {},
       opening("What is the weather like today?", db),
       NOT_UNDERSTOOD},
      // With csv, the opening lines go to standard error with the error.
      {"",
       {"--execute", "--format", "csv"},
       "",
       opening("", db) + NOT_UNDERSTOOD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> args = {"sql", "-q", c.request, "--database", db};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run_on(path, args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST_F(SqlDatabaseTest, EveryFormatOnEveryKindOfValue) {
  // The column "value" has no declared type, so SQLite stores each value as it is given. With a
  // NUMERIC column 3.0 would be stored as the integer 3, and the formats could not show that a
  // real keeps its ".0". char(13, 10) puts a carriage return and a line feed inside the text.
  const auto path = database(
      "values.db",
      "CREATE TABLE samples (id INT, value);"
      "INSERT INTO samples VALUES (1, NULL), (2, -7), (3, 2.5), (4, 3.0),"
      "(5, 'a,b \"c\"' || char(13, 10) || 'd'), (6, x'00ff10'), (7, '');");
  const std::string db = path.string();
  const std::string request = "samples";
  const std::string shown =
      report(request, db, R"(["samples"])", R"(SELECT * FROM "samples")",
             "[+] Column                    : * (implied)\n"
             "[+] Table                     : \"samples\" ← \"samples\"\n");
  struct Case {
    std::string format, out;
  };
  // Blobs are written in base64: the bytes 00 ff 10 split into the six-bit groups 0, 15, 60 and
  // 16, which are the letters A, P, 8 and Q. In csv a NULL is an empty field and an empty string
  // is a pair of quotes, so the two stay apart. The line break inside the text is kept as data in
  // csv, within quotes, but is escaped in the table and in JSON.
  const Case cases[] = {
      {"table", shown + "id | value\n"
                        "---+-------------\n"
                        " 1 | NULL\n"
                        " 2 |           -7\n"
                        " 3 |          2.5\n"
                        " 4 |          3.0\n"
                        " 5 | a,b \"c\"\\r\\nd\n"
                        " 6 | AP8Q\n"
                        " 7 | \n"},
      {"csv",
       "id,value\r\n"
       "1,\r\n"
       "2,-7\r\n"
       "3,2.5\r\n"
       "4,3.0\r\n"
       "5,\"a,b \"\"c\"\"\r\nd\"\r\n"
       "6,AP8Q\r\n"
       "7,\"\"\r\n"},
      {"json",
       "[\n"
       "{\"id\":1,\"value\":null},\n"
       "{\"id\":2,\"value\":-7},\n"
       "{\"id\":3,\"value\":2.5},\n"
       "{\"id\":4,\"value\":3.0},\n"
       "{\"id\":5,\"value\":\"a,b \\\"c\\\"\\r\\nd\"},\n"
       "{\"id\":6,\"value\":\"AP8Q\"},\n"
       "{\"id\":7,\"value\":\"\"}\n"
       "]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The format is passed even for "table", so the table case tests the named format and not the
    // default one.
    const ProcessResult result =
        run_on(path, {"sql", "-q", request, "--database", db, "--execute",
                      "--format", c.format});
    EXPECT_EQ(result.out, c.out);
    // With csv and json, standard output holds the rows alone.
    EXPECT_EQ(result.err, c.format == "table" ? "" : shown);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST_F(SqlDatabaseTest, TheRowCapSaysHowManyMoreThereWere) {
  // The statement has no ORDER BY, so the expected rows are simply the first ones in the order in
  // which they were inserted.
  const auto path = database("five.db",
                             "CREATE TABLE n (x INT);"
                             "INSERT INTO n VALUES (1), (2), (3), (4), (5);");
  const std::string db = path.string();
  const std::string shown =
      report("n", db, R"(["n"])", R"(SELECT * FROM "n")",
             "[+] Column                    : * (implied)\n"
             "[+] Table                     : \"n\" ← \"n\"\n");
  // Five rows less the two shown leaves three. The count is exact, so the statement has to be run
  // past the cap to its end.
  const std::string more =
      "[!] Rows Not Shown            : 3 more rows (--max-rows 2)\n";

  // In the table format the note follows the rows on standard output.
  ProcessResult result = run_on(path, {"sql", "-q", "n", "--database", db,
                                       "--execute", "--max-rows", "2"});
  EXPECT_EQ(result.out, shown + "x\n-\n1\n2\n" + more);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  // In csv the note goes to standard error, after the report, so the rows stay readable by a
  // program even when some are left out.
  result = run_on(path, {"sql", "-q", "n", "--database", db, "--execute",
                         "--format", "csv", "--max-rows", "2"});
  EXPECT_EQ(result.out, "x\r\n1\r\n2\r\n");
  EXPECT_EQ(result.err, shown + more);
  EXPECT_EQ(result.exit_code, 0);

  // A cap of 4 leaves one row, which checks the singular "1 more row". The JSON array is still
  // closed after the last row shown, so the output parses although it was cut.
  result = run_on(path, {"sql", "-q", "n", "--database", db, "--execute",
                         "--format", "json", "--max-rows", "4"});
  EXPECT_EQ(result.out,
            "[\n{\"x\":1},\n{\"x\":2},\n{\"x\":3},\n{\"x\":4}\n]\n");
  EXPECT_EQ(
      result.err,
      shown + "[!] Rows Not Shown            : 1 more row (--max-rows 4)\n");

  // Zero is a valid cap and does not mean "no limit": the header and its rule are printed, no row
  // follows, and all five are counted as not shown.
  result = run_on(path, {"sql", "-q", "n", "--database", db, "--execute",
                         "--max-rows", "0"});
  EXPECT_EQ(result.out, shown + "x\n-\n" +
                            "[!] Rows Not Shown            : 5 more rows "
                            "(--max-rows 0)\n");
}

TEST_F(SqlDatabaseTest, NamesThatWouldDriveTheTerminalOrForgeALineAreEscaped) {
  // One name sets the terminal's title and clears the screen; the other
  // forges a line of the report.
  const auto path = database(
      "hostile.db",
      "CREATE TABLE \"pets\x1b]0;PWNED\x07\x1b[2J\" (id INTEGER PRIMARY KEY,"
      " name TEXT);"
      "CREATE TABLE \"owners\n[+] Safe Read-Only Check      : FAIL\" "
      "(id INTEGER PRIMARY KEY, name TEXT);");
  const std::string db = path.string();
  // In a raw string the backslashes are ordinary characters, so this is the escaped spelling that
  // the report must print, not the control bytes of the name itself. The bell byte that ends the
  // title sequence appears as \x07.
  const std::string pets = R"(pets\x1B]0;PWNED\x07\x1B[2J)";
  // The line break of the name has to appear as a backslash and an "n". Then the forged "FAIL"
  // text stays inside the quoted name and never starts a line.
  const std::string owners = R"(owners\n[+] Safe Read-Only Check      : FAIL)";
  // The question uses only the first word of each name, which is enough to find both tables.
  // Without a foreign key between them, "pets" appears only in the note about the join, so both
  // hostile names are printed, each in another part of the report.
  const ProcessResult result =
      run_on(path, {"sql", "-q", "names of owners and pets", "--database", db});
  EXPECT_EQ(
      result.out,
      report("names of owners and pets", db, "[\"" + owners + "\"]",
             "SELECT name FROM \"" + owners + "\"",
             "[+] Column                    : name ← \"names\"\n"
             "[+] Table                     : \"" +
                 owners +
                 "\" ← \"owners\"\n"
                 "[!] Join Not Written          : no foreign key path "
                 "links \"" +
                 pets + "\" with the other tables; the query leaves it out\n"));
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(SqlDatabaseTest, AReaderThatGoesAwayIsAnErrorInEveryFormat) {
  // The output must be far larger than what a pipe can hold, or the binary could finish writing
  // before it notices that the reader has gone. The labels alone come to about 1 MB in csv.
  const auto path =
      database("many.db",
               "CREATE TABLE n (x INT, label TEXT);"
               "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
               "WHERE i < 100000) INSERT INTO n SELECT i, 'row ' || i FROM c;");
  const std::string db = path.string();
  for (const std::string format : {"table", "csv", "json"}) {
    SCOPED_TRACE(format);
    ProcessOptions options;
    // The limit is far below the size of the output in each format, so the reader stops while
    // nearly all rows are still to be written.
    options.stdout_read_limit = 100;
    // The cap equals the number of rows in the table, so the output cannot end early because of
    // it.
    const ProcessResult result =
        run_on(path,
               {"sql", "-q", "label of n", "--database", db, "--execute",
                "--format", format, "--max-rows", "100000"},
               options);
    EXPECT_EQ(result.exit_code, 1);
    // The view points into result.err, which therefore has to outlive it. The final line break is
    // cut off first; otherwise the search for the last line break would find that one and the last
    // line would come out empty.
    std::string_view err = result.err;
    err.remove_suffix(1);
    // This takes the text after the last remaining line break: "a\nb" gives "b". With no line
    // break left, rfind returns npos, adding 1 wraps it to 0, and the whole text is taken.
    const std::string last(err.substr(err.rfind('\n') + 1));
    // The table format sends the report and the rows down the same stream and names standard
    // output. The other two formats write only rows there, and their message says so.
    const std::string expected =
        format == "table" ? "Error: failed writing to standard output"
                          : "Error: failed writing the rows";
#ifdef _WIN32
    // Only the start of the message is checked on Windows, so the reason that follows it may
    // differ there.
    EXPECT_TRUE(last.starts_with(expected)) << result.err;
#else
    // On other systems the reason is part of the comparison: writing to a pipe whose reader has
    // gone fails with EPIPE, which the system words as "Broken pipe". It also shows that the
    // process reported the failure and was not killed by SIGPIPE.
    EXPECT_EQ(last, expected + ": Broken pipe");
#endif
  }
}

// 10,000 rows on each side that all share one key: a join of 100 million
// rows, far more than a second's work.
constexpr const char* SLOW =
    "CREATE TABLE authors (k INT);"
    "CREATE TABLE books (k INT REFERENCES authors(k));"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
    "WHERE i < 10000) INSERT INTO authors SELECT 1 FROM n;"
    "INSERT INTO books SELECT k FROM authors;";

TEST_F(SqlDatabaseTest, TheStatementIsInterruptedAtTheTimeLimitAndOnCtrlC) {
  const auto path = database("slow.db", SLOW);
  const std::string db = path.string();
  const std::string request = "authors and their books";
  // The report is complete before the statement runs, so it is expected in full although the
  // statement never finishes. No header and no row follows it in either case.
  const std::string shown = report(
      request, db, R"(["authors", "books"])",
      R"(SELECT t1.* FROM "authors" AS t1 JOIN "books" AS t2 ON t1.k = t2.k)",
      "[+] Column                    : t1.* (implied)\n"
      "[+] Table                     : \"authors\" ← \"authors\"\n"
      "[+] Table                     : \"books\" ← \"books\"\n");
  // The time limit with the report on standard output; Ctrl-C once the
  // report, which csv writes to standard error first, has come: the
  // statement is running by then.
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    bool interrupt;
    std::string out, err;
  };
  // The limit of one second is far too short for the 100 million rows of the join. In the Ctrl-C
  // case standard output stays empty, while standard error holds the report and then the error.
  const Case cases[] = {
      {"timeout",
       {"--timeout", "1"},
       false,
       shown,
       "Error: interrupted after the time limit of 1 s\n"},
      {"Ctrl-C",
       {"--format", "csv"},
       true,
       "",
       shown + "Error: interrupted by Ctrl-C\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the Ctrl-C case is skipped where a child cannot be sent the signal; the time limit is
    // still tested there.
    if (c.interrupt && !testing::can_control_children()) {
      continue;  // no way here to send a child Ctrl-C
    }
    // A cap of 5 does not shorten the work, since the rows beyond it are still counted. The
    // statement goes on through the whole join and is there to be interrupted.
    std::vector<std::string> args = {
        "sql", "-q", request, "--database", db, "--execute", "--max-rows", "5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessOptions options;
    // The awaited words stand in the last line of the report. Sending Ctrl-C before they arrive
    // could stop the binary earlier, and standard error would then lack part of the expected
    // report.
    if (c.interrupt) options.interrupt_when_err_has = "SQL query compiled";
    // The steady clock never goes back and ignores changes to the system time, so the difference
    // is the true time spent.
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = run_on(path, args, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
    // The bound is loose on purpose for slow machines, because the time also covers starting the
    // process and the two file checks in run_on. It still fails when an interrupt is reported only
    // after a very long wait.
    EXPECT_LT(took, seconds(20));
  }
}

TEST_F(SqlDatabaseTest, AStatementOfTheCallersOwnReadsOrIsRefused) {
  const auto path = database("shop.db", SHOP);
  const std::string db = path.string();
  // Within this test the lambda hides the function of the same name. A statement given by the
  // caller has no question, so its report has no list of tables and no lines on how words were
  // read. The lambda holds `db` by reference.
  const auto report = [&](const std::string& statement) {
    return "[*] Checking a Read-Only SQL Statement...\n"
           "[+] Database                  : \"" +
           db +
           "\"\n"
           "[+] SQL Statement             : \"" +
           statement +
           "\"\n"
           "[+] Safe Read-Only Check      : PASS (true)\n"
           "[+] Dialect Target            : Sqlite\n";
  };
  // The ORDER BY fixes which row comes first, and the case with --max-rows 1 depends on that: it
  // expects "gold,2" and one more row. Asha and Chidi are gold and Ben is silver.
  const std::string tiers =
      "SELECT tier, count(*) AS n FROM customers GROUP BY tier ORDER BY tier";
  struct Case {
    std::vector<std::string> options;
    std::string out, err;
    int exit_code;
  };
  // A refused statement prints nothing on standard output, not even the report's first lines. The
  // UPDATE is refused without --execute, so the check does not wait for a run. DROP TABLE gets the
  // shield's message rather than the one about writing to a table. An unknown column passes those
  // checks and fails with SQLite's own message, prefixed with the database.
  const Case cases[] = {
      {{"--statement", tiers}, report(tiers), "", 0},
      {{"--statement", tiers, "--execute"},
       report(tiers) + "tier   | n\n"
                       "-------+--\n"
                       "gold   | 2\n"
                       "silver | 1\n",
       "",
       0},
      {{"--statement", tiers, "--execute", "--format", "csv", "--max-rows",
        "1"},
       "tier,n\r\ngold,2\r\n",
       report(tiers) + "[!] Rows Not Shown            : 1 more row "
                       "(--max-rows 1)\n",
       0},
      {{"--statement", "SELECT 1; DELETE FROM invoices WHERE id = 10",
        "--execute"},
       "",
       "Error: refused: the text holds more than one statement\n",
       1},
      {{"--statement", "UPDATE customers SET tier = 'x' WHERE id = 1"},
       "",
       "Error: refused: it writes to the table \"customers\"\n",
       1},
      {{"--statement", "DROP TABLE customers", "--execute"},
       "",
       "Error: refused by the destructive query shield: SAFETY VIOLATION: "
       "Destructive command detected: DROP TABLE\n",
       1},
      {{"--statement", "SELECT nosuch FROM customers", "--execute"},
       "",
       "Error: the database \"" + db + "\": no such column: nosuch\n",
       1},
      {{"--statement", "SELECT 1", "-q", "customers"},
       "",
       "Error: --statement and --query cannot go together\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"sql", "--database", db};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // run_on compares the file around each run, so the DELETE, UPDATE and DROP cases prove that
    // the data stayed and not only that an error was printed.
    const ProcessResult result = run_on(path, args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
  // The binary is not told of any database here; the path is passed only so that run_on has a file
  // to watch.
  const ProcessResult alone = run_on(path, {"sql", "--statement", "SELECT 1"});
  EXPECT_EQ(alone.err, "Error: --statement needs --database\n");
  EXPECT_EQ(alone.exit_code, 1);

  // The time limit stops it as it stops a question's statement.
  const std::string endless =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
      "SELECT count(*) FROM n";
  // The recursion has no end condition and count(*) gives its one row only when the recursion
  // ends, so this statement can finish in no other way than by being interrupted. The report has
  // been printed by then and stays.
  const ProcessResult stopped =
      run_on(path, {"sql", "--database", db, "--statement", endless,
                    "--execute", "--timeout", "1"});
  EXPECT_EQ(stopped.out, report(endless));
  EXPECT_EQ(stopped.err, "Error: interrupted after the time limit of 1 s\n");
  EXPECT_EQ(stopped.exit_code, 1);
}

TEST_F(SqlDatabaseTest, EachErrorIsClearAndWritesNothing) {
  const auto shop = database("shop.db", SHOP);
  // The file is never created, which lets run_on check that opening a missing database does not
  // make an empty one, as SQLite does by default.
  const auto missing = folder() / "missing.db";
  const auto text = folder() / "notes.txt";
  testing::write_file(text, "not a database\n");
  const auto views = database("views.db", "CREATE VIEW v AS SELECT 1 AS x;");
  const auto corrupt = database("corrupt.db", SHOP);
  {
    // The first 100 bytes of a SQLite file are its header, and the page type follows at offset
    // 100. Since the header is left whole, the file is still recognised as a database and must be
    // reported as corrupt. Damage to the first bytes would lead to the "not a SQLite database"
    // error instead.
    std::string bytes = testing::read_file(corrupt);
    bytes[100] = '\xFF';  // the page type of the schema's first page
    testing::write_file(corrupt, bytes);
  }
  struct Case {
    std::filesystem::path path;
    std::vector<std::string> options;
    std::string error;
  };
  // The first four cases concern the file and the rest concern options that depend on another one.
  // --execute, --format and --max-rows are refused without --database; with a database, --format
  // and --timeout still need --execute. In the cases without --database, shop.db is only the file
  // being watched.
  const Case cases[] = {
      {missing,
       {"--database", missing.string()},
       "cannot open \"" + missing.string() + "\": no such file"},
      {text,
       {"--database", text.string(), "--execute"},
       "\"" + text.string() + "\" is not a SQLite database"},
      {views,
       {"--database", views.string()},
       "the database \"" + views.string() + "\" has no tables"},
      {corrupt,
       {"--database", corrupt.string(), "--execute"},
       "the database \"" + corrupt.string() + "\" is corrupt"},
      {shop, {"--execute"}, "--execute needs --database"},
      {shop, {"--format", "csv"}, "--format needs --database"},
      {shop, {"--max-rows", "5"}, "--max-rows needs --database"},
      {shop,
       {"--database", shop.string(), "--format", "json"},
       "--format needs --execute"},
      {shop,
       {"--database", shop.string(), "--timeout", "5"},
       "--timeout needs --execute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The question is the same in every case and would be answered on shop.db, so each error comes
    // from the file or the options and not from the question.
    std::vector<std::string> args = {"sql", "-q", "customers"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run_on(c.path, args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + c.error + "\n");
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST_F(SqlDatabaseTest, ALockedDatabaseIsAnErrorAtTheTimeLimit) {
  const auto path = database("locked.db", SHOP);
  // The state is taken by hand and not through run_on: while the writer's transaction is open, its
  // journal may lie beside the file. The comparison makes sense only before the writer connects
  // and after it has closed.
  const FileState before = file_state(path);
  {
    // The inner block ends the writer's life before the final comparison, so its connection and
    // lock are gone by then.
    testing::SqliteConnection writer(path);
    // The database uses SQLite's default rollback journal, where an exclusive transaction keeps
    // readers out too. In WAL mode a reader could go on and this test would not meet a lock.
    writer.exec("BEGIN EXCLUSIVE; DELETE FROM invoices;");
    const ProcessResult result = testing::run_process(
        QUORVANE_BINARY,
        {"sql", "--database", path.string(), "--execute", "--timeout", "1"});
    // Nothing on standard output means that the lock is met before the report begins, since even
    // its opening lines are missing.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: the database \"" + path.string() +
                              "\" is locked by another connection\n");
    EXPECT_EQ(result.exit_code, 1);
    // The rollback undoes the DELETE, so the file must hold the same contents as before. A commit
    // here would make the last check fail for a reason unrelated to the binary.
    writer.exec("ROLLBACK;");
  }
  EXPECT_EQ(file_state(path), before);
}

TEST_F(SqlDatabaseTest, AWalDatabaseGetsNoLogFile) {
  // The WAL mode is recorded in the file itself and remains after the connection closes. An
  // ordinary open and read of such a file creates a -wal and a -shm file beside it, even for a
  // plain SELECT.
  const auto path =
      database("wal.db",
               "PRAGMA journal_mode = WAL; CREATE TABLE t (a INT);"
               "INSERT INTO t VALUES (1);");
  // When the last connection closes, SQLite moves the log into the file and deletes it. The test
  // stops here if a side file is left, because the run would then say nothing about whether the
  // binary creates one.
  ASSERT_TRUE(file_state(path).side_files.empty());
  const ProcessResult result =
      run_on(path, {"sql", "-q", "t", "--database", path.string(), "--execute",
                    "--format", "csv"});
  // The row is read from the database file alone, as no log exists, and run_on has already checked
  // the file's state after the run.
  EXPECT_EQ(result.out, "a\r\n1\r\n");
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(SqlDatabaseTest, AValuePastTheLengthLimitIsAnErrorNamingIt) {
  // A small file whose every row makes a 200 MB value: without a bound on
  // one value, each row would cost that much memory and time.
  const auto path =
      database("huge.db",
               "CREATE TABLE t (x INT, b BLOB GENERATED ALWAYS AS "
               "(zeroblob(200000000)) VIRTUAL);"
               "INSERT INTO t (x) VALUES (1), (2), (3);");
  // If the blobs were stored after all, the file would be about 600 MB. This stops the test before
  // it runs under a false assumption.
  ASSERT_LT(std::filesystem::file_size(path), 16384U);
  const std::string db = path.string();
  ProcessOptions options;
  // This is the test's own limit on the child process and is separate from the --timeout of 1
  // second that the binary is given.
  options.timeout = seconds(20);
  for (const std::string format : {"table", "csv"}) {
    SCOPED_TRACE(format);
    const ProcessResult result =
        run_on(path,
               {"sql", "-q", "b of t", "--database", db, "--execute",
                "--format", format, "--timeout", "1"},
               options);
    EXPECT_EQ(result.exit_code, 1);
    // Only the end is compared because csv puts the report in front of the error on the same
    // stream, while the table format leaves the error alone there. The message must name the
    // length, so stopping at the time limit of 1 second does not pass.
    EXPECT_TRUE(result.err.ends_with(
        "Error: the database \"" + db +
        "\": a value is longer than the limit of 67108864 bytes\n"))
        << result.err;
  }
}

TEST_F(SqlDatabaseTest, FiveThousandTablesAreReadWellWithinTheTimeLimit) {
  // Each table refers to the one before it and shares its column names with
  // all the others; reading such a schema once took longer than the 30 s
  // limit.
  std::string script = "BEGIN;";
  // The previous table of shelf_5 is shelf_4. For the first one, max(0 - 1, 0) gives 0, so shelf_0
  // refers to itself and no reference points to a table that does not exist.
  for (int t = 0; t < 5000; ++t) {
    script += "CREATE TABLE shelf_" + std::to_string(t) +
              " (id INTEGER PRIMARY KEY, name TEXT, previous_id INT "
              "REFERENCES shelf_" +
              std::to_string(std::max(t - 1, 0)) + "(id));";
  }
  // "librarians" has no link to the shelves but shares the columns "id" and "name" with them, so
  // the question must settle on it by its table name.
  script +=
      "CREATE TABLE librarians (id INTEGER PRIMARY KEY, name TEXT);"
      "COMMIT;";
  const auto path = database("wide.db", script);
  const std::string db = path.string();
  // There is no --execute, so the run measures reading the schema and the question and not the
  // statement.
  const ProcessResult result =
      run_on(path, {"sql", "-q", "names of librarians", "--database", db});
  // "names" fits a column in every one of the tables, yet the report must show one table only,
  // with no join, no doubt and no word left over.
  EXPECT_EQ(result.out,
            report("names of librarians", db, R"(["librarians"])",
                   R"(SELECT name FROM "librarians")",
                   "[+] Column                    : name ← \"names\"\n"
                   "[+] Table                     : \"librarians\" ← "
                   "\"librarians\"\n"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

// The bytes of `path`, or nothing when there is no such file.
std::optional<std::string> bytes_of(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on Windows, where text mode would turn \r\n into \n
  // and break both the comparisons and the parsing of csv rows.
  std::ifstream file(path, std::ios::binary);
  // A missing file gives nullopt and an empty file gives an empty string. Callers rely on the
  // difference when they check that a side file was not created.
  if (!file) return std::nullopt;
  // The empty braces make a default iterator, which stands for the end of the stream.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The path is taken by value, so the caller's path is not changed. += adds to the file name
// without a separator, giving "live.db-wal", the name under which SQLite looks for the log. The /
// operator would make a path inside a folder called live.db.
std::filesystem::path with_suffix(std::filesystem::path path,
                                  const char* suffix) {
  path += suffix;
  return path;
}

TEST_F(SqlDatabaseTest, AWalDatabaseWithItsLogIsReadWithoutTouchingItsIndex) {
  // A writer that stays open keeps the log and its index beside the file;
  // the second row is in the log only.
  const auto live = folder() / "live.db";
  // The connection has to stay open until the copies are made. Closing it as the last one would
  // move the log into the file and delete both side files.
  testing::SqliteConnection writer(live);
  // With automatic checkpoints off, SQLite does not move committed pages into the database file by
  // itself, so the log cannot be emptied while the test goes on.
  writer.exec(
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
      "CREATE TABLE t (a INT); INSERT INTO t VALUES (1);"
      "INSERT INTO t VALUES (2);");
  // The writer does nothing after this point, so these bytes remain what each copy starts with and
  // can be compared with the files after every run. Taking the value out of the optional requires
  // that both side files exist.
  const std::string log = *bytes_of(with_suffix(live, "-wal"));
  const std::string index = *bytes_of(with_suffix(live, "-shm"));
  ASSERT_FALSE(log.empty());

  struct Case {
    std::string name;
    std::optional<std::string> index;  // the -shm beside the copy
    std::string out, err;
    int status;
  };
  // The index only speeds up finding pages in the log, so it can be rebuilt from the log. That is
  // why a zeroed one of the same size still gives both rows. With no index file the binary must
  // refuse, as reading would mean creating one. "{db}" stands for the path of the copy, which is
  // not known yet.
  const Case cases[] = {
      {"the writer's index", index, "a\r\n1\r\n2\r\n", "", 0},
      {"a zeroed index", std::string(index.size(), '\0'), "a\r\n1\r\n2\r\n", "",
       0},
      {"no index", std::nullopt, "",
       "Error: cannot read \"{db}\" without creating \"{db}-shm\", the "
       "index its write-ahead log needs\n",
       1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on a fresh copy, copy1.db and so on, so a run cannot affect the next one.
    // The log is copied under the matching name; without it the rows it holds would be missing.
    const auto copy = folder() / ("copy" + std::to_string(++n) + ".db");
    std::filesystem::copy_file(live, copy);
    std::filesystem::copy_file(with_suffix(live, "-wal"),
                               with_suffix(copy, "-wal"));
    if (c.index) {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the binary starts. When the case has no index, nothing is written.
      std::ofstream(with_suffix(copy, "-shm"), std::ios::binary) << *c.index;
    }
    const ProcessResult result =
        run_on(copy, {"sql", "-q", "t", "--database", copy.string(),
                      "--execute", "--format", "csv"});
    EXPECT_EQ(result.out, c.out);
    std::string err = c.err;
    // Every "{db}" is replaced, and the message has two of them. The search starts from the
    // beginning each time and ends because the inserted path does not contain the marker. The 4 is
    // the marker's length.
    for (size_t at; (at = err.find("{db}")) != std::string::npos;) {
      err.replace(at, 4, copy.string());
    }
    // A successful csv run writes its report to standard error, so one line of it is enough here.
    // A failure must print its message and nothing else, which is why that case is compared whole.
    if (c.status == 0) {
      EXPECT_NE(result.err.find("[+] Safe Read-Only Check      : PASS"),
                std::string::npos);
    } else {
      EXPECT_EQ(result.err, err);
    }
    EXPECT_EQ(result.exit_code, c.status);
    // Both side files must keep their exact bytes. For the case without an index both sides are
    // nullopt, so a -shm file created by the run would fail the check, as would a zeroed index
    // that was rebuilt on disk.
    EXPECT_EQ(bytes_of(with_suffix(copy, "-wal")), log);
    EXPECT_EQ(bytes_of(with_suffix(copy, "-shm")), c.index);
  }
}

TEST_F(SqlDatabaseTest, AWalDatabaseAWriterChangesMidReadIsNeverMixed) {
  // Every row carries the generation of the last update; a writer that
  // starts after the reader opened the file updates them all, again and
  // again, and moves each update into the file itself.
  const auto path = folder() / "changing.db";
  {
    // The block closes the setup connection, which moves the log into the file and deletes it. The
    // reader then starts with a WAL database that has no log, the state that the check after the
    // block insists on.
    testing::SqliteConnection setup(path);
    // All rows start with generation 0, and 200,000 of them make the read long enough for a writer
    // to come in while it is going on.
    setup.exec(
        "PRAGMA journal_mode = WAL; CREATE TABLE t (id INT, generation INT);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
        "WHERE i < 200000) INSERT INTO t SELECT i, 0 FROM c;");
  }
  ASSERT_FALSE(std::filesystem::exists(with_suffix(path, "-wal")));
  // The writer starts at several moments of the read, since how far the
  // read has come by then depends on the machine.
  for (const int delay_ms : {20, 60, 120}) {
    SCOPED_TRACE(delay_ms);
    const auto rows = folder() / "rows.csv";
    // The flag is written by this thread and read by the writer, so it has to be atomic. It tells
    // the writer that the run is over.
    std::atomic<bool> reading = true;
    // The lambda uses `reading`, `path` and the delay by reference, so the thread must be joined
    // before this round of the loop ends and those variables go away.
    std::thread writer([&] {
      std::this_thread::sleep_for(milliseconds(delay_ms));
      // The connection is opened after the delay and not before the thread starts, so that the log
      // does not yet exist when the reader opens the file.
      testing::SqliteConnection connection(path);
      // The flag is looked at between updates, so one already begun is finished. The bound of 200
      // rounds ends the thread even if the reader never does.
      for (int round = 0; round < 200 && reading; ++round) {
        // Each UPDATE is one transaction, so every committed state has a single generation. The
        // truncating checkpoint then writes the pages into the database file and cuts the log to
        // zero length, so the file changes under a reader that looks at it alone.
        connection.exec(
            "UPDATE t SET generation = generation + 1;"
            "PRAGMA wal_checkpoint(TRUNCATE);");
      }
    });
    ProcessOptions options;
    // The rows go to a file, which is read only after the process has ended and the writer has
    // been joined.
    options.stdout_path = rows;
    // run_process is called directly because run_on demands an unchanged file, and here the writer
    // changes it on purpose.
    const ProcessResult result = testing::run_process(
        QUORVANE_BINARY,
        {"sql", "-q", "generation of t", "--database", path.string(),
         "--execute", "--format", "csv", "--max-rows", "200000"},
        options);
    reading = false;
    // After the join the writer's connection is closed and its log removed, so the next round
    // starts from a database without side files again.
    writer.join();
    const std::string written = *bytes_of(rows);
    std::set<std::string> generations;
    // The walk starts after the header line. In "generation\r\n0\r\n0\r\n" the first row starts at
    // 12, its end is found at 13, and the next start is 15, past both characters of the line
    // break. The set keeps each generation once, so rows of one state leave a single entry.
    for (size_t start = written.find('\n') + 1; start < written.size();) {
      const size_t end = written.find('\r', start);
      generations.insert(written.substr(start, end - start));
      start = end + 2;
    }
    // Both outcomes are right, since the timing decides whether the writer gets in during the
    // read. What must not happen is a success whose rows come from different updates.
    if (result.exit_code == 0) {
      EXPECT_EQ(generations.size(), 1U) << "rows of two states";
      // The 200,000 rows and the header each end in one line feed, so a result that was cut short
      // cannot pass as a success.
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 200001);
    } else {
      EXPECT_EQ(result.exit_code, 1);
      // Rows may have been written before the change was noticed, so the output is not checked
      // here. The report comes first on standard error in csv, so only the end is compared.
      EXPECT_TRUE(result.err.ends_with("Error: the database \"" +
                                       path.string() +
                                       "\" changed while it was read\n"))
          << result.err;
    }
  }
}

}  // namespace
}  // namespace quorvane
