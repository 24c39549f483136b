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
      {"postgres:postgresql://reader:Pa55word@127.0.0.1:1/shop",
       R"(cannot connect to "postgres:postgresql://reader:***@127.0.0.1:1/)"
       R"(shop": connection to server at "127.0.0.1", port 1 failed: )"},
      {"postgresql://127.0.0.1:1/shop?sslpassword=Pa55word&colour=blue",
       R"(cannot read the connection string "postgresql://127.0.0.1:1/shop?)"
       R"(sslpassword=***&colour=blue": invalid URI query parameter: )"
       R"("colour")"},
      // libpq would read part of the password as the host, port or path,
      // or refuse the rest of it, quoting it.
      {"postgresql://reader:Pa55/word@127.0.0.1:1/shop",
       R"(cannot read the connection string "postgresql://reader:***@)"
       R"(127.0.0.1:1/shop": a password in it holds a "/", "@" or "&" that )"
       R"(the URI must write as %2F, %40 or %26)"},
      {"postgresql://127.0.0.1:1/shop?password=Pa55&word",
       R"(cannot read the connection string "postgresql://127.0.0.1:1/shop?)"
       R"(password=***": a password in it holds a "/", "@" or "&" that the )"
       R"(URI must write as %2F, %40 or %26)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto database = open_database(c.location, testing::TEST_LIMITS);
    ASSERT_FALSE(database.has_value());
    EXPECT_TRUE(database.error().message().starts_with(c.error_start))
        << database.error().message();
    // No part of the password either, as libpq would split it.
    for (const char* part : {"Pa55", "\"word\"", "/word"}) {
      EXPECT_EQ(database.error().message().find(part), std::string::npos);
    }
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
      // A URI after "postgres:", which libpq reads as a URI.
      {"postgres:postgresql://user:PASS@host/db?x=y",
       "postgres:postgresql://user:***@host/db?x=y"},
      {"postgres:postgres://u@h/db?password=PASS&sslmode=require",
       "postgres:postgres://u@h/db?password=***&sslmode=require"},
      // The client key's passphrase, in both forms.
      {"postgresql://u@h/db?sslkey=k.pem&sslpassword=PASS",
       "postgresql://u@h/db?sslkey=k.pem&sslpassword=***"},
      {"postgresql://u@h/db?sslpass%77ord=PASS",
       "postgresql://u@h/db?sslpass%77ord=***"},
      {"postgres:sslkey=k.pem sslpassword='P A S S' host=h",
       "postgres:sslkey=k.pem sslpassword=*** host=h"},
      // Passwords pasted with a "/", "@" or "&" that libpq reads as the end
      // of the password: blanked as far as the password may reach.
      {"postgresql://u:PA/SS@h/db", "postgresql://u:***@h/db"},
      {"postgresql://u:PA@SS@h/db", "postgresql://u:***@h/db"},
      {"postgresql://u:P/A@S&S@h:5432/db?sslmode=require",
       "postgresql://u:***@h:5432/db?sslmode=require"},
      {"postgresql://u@h/db?password=PA&SS&sslmode=require",
       "postgresql://u@h/db?password=***&sslmode=require"},
      {"postgres:postgresql://u:PA/SS@h/db",
       "postgres:postgresql://u:***@h/db"},
      // An '@' past the path is part of the query, not of a password.
      {"postgresql://u:PASS@h/db?user=me@corp",
       "postgresql://u:***@h/db?user=me@corp"},
      {"postgresql://u:P?SS@h/db", "postgresql://u:***@h/db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(shown_location(c.location), c.shown);
  }
}

}  // namespace
}  // namespace quorvane
