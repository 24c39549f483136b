// quorvane schema over the user's own SQLite database, through the built
// binary: the report and its JSON compared whole, one table by name, names
// and values that would drive a terminal escaped, each error, and the file
// left exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/sqlite_files.hpp"

namespace quorvane {
namespace {

using testing::file_state;
using testing::FileState;
using testing::make_sqlite_database;
using testing::ProcessResult;

// The ids make the row estimates checkable. The largest customer id is 4, which matches the four
// rows, but the largest invoice id is 11 although only two rows exist, so an estimate taken from
// the rowid shows 11. "pairs" is WITHOUT ROWID and can have no such estimate. Changing an id or
// adding a row changes the expected text below.
constexpr const char* SHOP =
    "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "tier TEXT);"
    "CREATE TABLE invoices (id INTEGER PRIMARY KEY, customer_id INT "
    "REFERENCES customers(id), amount NUMERIC);"
    "CREATE TABLE pairs (a TEXT, b INT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
    "INSERT INTO customers VALUES (1, 'Asha', 'gold'), (2, 'Ben', 'silver'),"
    "(3, 'O''Hara', 'gold'), (4, 'Zoe', NULL);"
    "INSERT INTO invoices VALUES (10, 1, 500), (11, 1, 700.25);";

// Inside quorvane a plain testing:: finds the project's own helpers, so GoogleTest's base class
// needs the leading colons.
class SchemaTest : public ::testing::Test {
 protected:
  std::filesystem::path database(const std::string& name,
                                 const std::string& script) {
    auto path = folder_.path() / name;
    make_sqlite_database(path, script);
    return path;
  }

  // Runs quorvane and checks that `path` is exactly as it was before.
  static ProcessResult run_on(const std::filesystem::path& path,
                              const std::vector<std::string>& args) {
    // Existence is noted first because a state is taken only of a file that is there. For a
    // missing path, the check after the run shows that the binary did not create it.
    const bool existed = std::filesystem::exists(path);
    const FileState before = existed ? file_state(path) : FileState{};
    ProcessResult result = testing::run_process(QUORVANE_BINARY, args);
    // EXPECT and not ASSERT: the fatal macros return without a value, so they do not compile in a
    // function that returns a result.
    EXPECT_EQ(std::filesystem::exists(path), existed);
    if (existed) {
      EXPECT_EQ(file_state(path), before);
    }
    return result;
  }

  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  // GoogleTest builds a new fixture object for each test, so each test gets a folder of its own
  // and "shop.db" can be used again without a clash.
  testing::TempDir folder_;
};

TEST_F(SchemaTest, DescribesEveryTableOrOneAsTextOrJson) {
  const auto path = database("shop.db", SHOP);
  const std::string db = path.string();
  // The path as a JSON string holds it: a Windows path's backslashes
  // doubled.
  std::string db_json;
  // Each backslash or double quote gets a backslash before it, so C:\t\shop.db becomes
  // C:\\t\\shop.db. Other characters are copied as they are.
  for (const char c : db) {
    if (c == '\\' || c == '"') db_json += '\\';
    db_json += c;
  }
  const std::string head =
      "[*] Reading the Database Schema...\n"
      "[+] Database                  : \"" +
      db +
      "\"\n"
      "[+] Dialect Target            : Sqlite\n";
  // The examples show three rules at once. Four names are stored but only three are listed, "gold"
  // is stored twice but listed once, and Zoe's NULL tier is not listed. O'Hara keeps the doubled
  // quote of an SQL literal.
  const std::string customers =
      "[+] Table                     : \"customers\" (about 4 rows, from the "
      "largest rowid)\n"
      "    \"id\" INTEGER NOT NULL PRIMARY KEY\n"
      "    \"name\" TEXT NOT NULL -- e.g. 'Asha', 'Ben', 'O''Hara'\n"
      "    \"tier\" TEXT -- e.g. 'gold', 'silver'\n";
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  };
  // The second case asks for "Customers" and gets "customers", so the name is matched without
  // regard to case, and the table count falls to 1. In the JSON case the key positions count from
  // 1, the TEXT column has an empty "examples" list, and the INT column has no such key.
  const Case cases[] = {
      {{},
       head + "[+] Tables                    : 3\n" + customers +
           "[+] Table                     : \"invoices\" (about 11 rows, "
           "from the largest rowid)\n"
           "    \"id\" INTEGER NOT NULL PRIMARY KEY\n"
           "    \"customer_id\" INT\n"
           "    \"amount\" NUMERIC\n"
           "    FOREIGN KEY (\"customer_id\") REFERENCES \"customers\" "
           "(\"id\")\n"
           "[+] Table                     : \"pairs\" (rows not estimated)\n"
           "    \"a\" TEXT NOT NULL\n"
           "    \"b\" INT NOT NULL\n"
           "    PRIMARY KEY (\"a\", \"b\")\n"},
      {{"--table", "Customers"},
       head + "[+] Tables                    : 1\n" + customers},
      {{"--table", "pairs", "--format", "json"},
       R"({"database":")" + db_json +
           R"(","dialect":"Sqlite","tables":[{"name":"pairs",)"
           R"("estimated_from":"none","columns":[{"name":"a","type":"TEXT",)"
           R"("nullable":false,"primary_key_position":1,"examples":[]},)"
           R"({"name":"b","type":"INT","nullable":false,)"
           R"("primary_key_position":2}],"foreign_keys":[]}],)"
           R"("tables_not_shown":0,"tables_not_readable":0})"
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    // The options of a case follow the fixed part, so an empty list describes the whole database.
    std::vector<std::string> args = {"schema", "--database", db};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run_on(path, args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST_F(SchemaTest, NamesAndValuesThatWouldDriveTheTerminalAreEscaped) {
  // The table name holds a raw escape sequence that clears a terminal, the column name holds a
  // double quote and a line break, and the second value starts with U+202E, which reverses the
  // direction of text.
  const auto path =
      database("odd.db",
               "CREATE TABLE \"t\x1b[2J\" (\"a\"\"\nb\" TEXT);"
               "INSERT INTO \"t\x1b[2J\" VALUES ('x\ny'), ('\xe2\x80\xae!');");
  const ProcessResult result =
      run_on(path, {"schema", "--database", path.string()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Two layers show here: the column's double quote stays doubled as SQL writes it, while the line
  // break becomes \n and other unprintable bytes become \x with two hex digits. U+202E is three
  // bytes in UTF-8, so it comes out as three escapes.
  EXPECT_EQ(result.out,
            "[*] Reading the Database Schema...\n"
            "[+] Database                  : \"" +
                path.string() +
                "\"\n"
                "[+] Dialect Target            : Sqlite\n"
                "[+] Tables                    : 1\n"
                "[+] Table                     : \"t\\x1B[2J\" (about 2 rows, "
                "from the largest rowid)\n"
                "    \"a\"\"\\nb\" TEXT -- e.g. 'x\\ny', '\\xE2\\x80\\xAE!'\n");
}

TEST_F(SchemaTest, EachErrorIsClearAndWritesNothing) {
  const auto shop = database("shop.db", SHOP);
  // Only the path is made, never the file, so run_on also checks that the failed run leaves
  // nothing there.
  const auto missing = folder() / "missing.db";
  const auto views = database("views.db", "CREATE VIEW v AS SELECT 1 AS x;");
  struct Case {
    std::filesystem::path path;
    std::vector<std::string> options;
    std::string error;
  };
  // `path` is the file that run_on watches, not an argument. In the first case the binary is given
  // no database at all, and shop.db is merely something to watch.
  const Case cases[] = {
      {shop, {}, "no database to describe: give --database"},
      {missing,
       {"--database", missing.string()},
       "cannot open \"" + missing.string() + "\": no such file"},
      {views,
       {"--database", views.string()},
       "the database \"" + views.string() + "\" has no tables"},
      {shop,
       {"--database", shop.string(), "--table", "nope"},
       "the database \"" + shop.string() + "\" has no table \"nope\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"schema"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run_on(c.path, args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + c.error + "\n");
    EXPECT_EQ(result.exit_code, 1);
  }
}

}  // namespace
}  // namespace quorvane
