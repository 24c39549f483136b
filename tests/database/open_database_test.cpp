// open_database on real files made at test time: a location given in UTF-8
// reaches the SQLite engine as the path it names, one in a PostgreSQL
// server's form reaches libpq (and, with no server there, fails saying so),
// and a password in a location never shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/database.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sqlite_files.hpp"

namespace quorvane {
namespace {

std::string utf8_location(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return {utf8.begin(), utf8.end()};
}

TEST(OpenDatabase, ReadsEveryLocationAsTheSqliteFileItNames) {
  const testing::TempDir folder;
  const auto path = folder.path() / u8"gr\u00F6\u00DFe shop.db";
  testing::make_sqlite_database(path, "CREATE TABLE t (a INT);");
  const std::string shop = utf8_location(path);
  struct Case {
    std::string location;
    std::string error;  // empty when the database opens
  };
  const Case cases[] = {
      {shop, ""},
      {"./postgres:shop.db",
       R"(cannot open "./postgres:shop.db": no such file)"},
      {"postgresql:/shop", R"(cannot open "postgresql:/shop": no such file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto database = open_database(c.location, testing::TEST_LIMITS);
    if (!c.error.empty()) {
      ASSERT_FALSE(database.has_value());
      EXPECT_EQ(database.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(database.has_value()) << database.error().message();
    EXPECT_EQ((*database)->dialect(), SqlDialect::Sqlite);
    const auto tables = (*database)->read_schema();
    ASSERT_TRUE(tables.has_value()) << tables.error().message();
    ASSERT_EQ(tables->size(), 1U);
    EXPECT_EQ(tables->front().name, "t");
  }
}

TEST(OpenDatabase, AnUnreachableServerIsAnErrorWithoutThePassword) {
  // Port 1 on the loopback address: nothing listens there.
  struct Case {
    std::string location, error_start;
  };
  const Case cases[] = {
      {"postgresql://reader:Pa55word@127.0.0.1:1/shop",
       R"(cannot connect to "postgresql://reader:***@127.0.0.1:1/shop": )"
       R"(connection to server at "127.0.0.1", port 1 failed: )"},
      {"postgres:host=127.0.0.1 port=1 password=Pa55word",
       R"(cannot connect to "postgres:host=127.0.0.1 port=1 password=***": )"
       R"(connection to server at "127.0.0.1", port 1 failed: )"},
      {"postgres:host=127.0.0.1 port",
       R"(cannot read the connection string "postgres:***": )"},
      {"postgres:host=127.0.0.1 colour=blue",
       R"(cannot read the connection string "postgres:host=127.0.0.1 )"
       R"(colour=blue": invalid connection option "colour")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto database = open_database(c.location, testing::TEST_LIMITS);
    ASSERT_FALSE(database.has_value());
    EXPECT_TRUE(database.error().message().starts_with(c.error_start))
        << database.error().message();
    EXPECT_FALSE(database.error().message().find("Pa55word") !=
                 std::string::npos);
  }
}

TEST(OpenDatabase, ShowsALocationWithItsPasswordsBlanked) {
  struct Case {
    std::string location, shown;
  };
  const Case cases[] = {
      {"/data/shop.db", "/data/shop.db"},
      {"postgres:x.db is a file? no: a keyword list",
       "postgres:***"},  // not libpq's form: nothing after the prefix shows
      {"postgresql://reader:pw@db.example:5432/shop",
       "postgresql://reader:***@db.example:5432/shop"},
      {"postgres://reader@db.example/shop",
       "postgres://reader@db.example/shop"},
      {"postgresql://reader:p%40ss@h1,h2:5433/shop?sslmode=verify-full",
       "postgresql://reader:***@h1,h2:5433/shop?sslmode=verify-full"},
      {"postgresql://[::1]:5432/shop?user=r&password=pw&sslmode=require",
       "postgresql://[::1]:5432/shop?user=r&password=***&sslmode=require"},
      {"postgresql:///shop?pass%77ord=pw", "postgresql:///shop?pass%77ord=***"},
      {"postgresql://r:@h/shop", "postgresql://r:***@h/shop"},
      {"postgres:host=h password=pw dbname=shop",
       "postgres:host=h password=*** dbname=shop"},
      {R"(postgres:password = 'a b\' c' host=h)",
       "postgres:password = *** host=h"},
      {R"(postgres:password=a\ b host=h)", "postgres:password=*** host=h"},
      {"postgres:", "postgres:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(shown_location(c.location), c.shown);
  }
}

}  // namespace
}  // namespace quorvane
