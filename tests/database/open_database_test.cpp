// open_database on real files made at test time: a location given in UTF-8
// reaches the SQLite engine as the path it names, and a location that looks
// like a server's address is still read as a file's path.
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
      {"postgresql://localhost/shop",
       R"(cannot open "postgresql://localhost/shop": no such file)"},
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

}  // namespace
}  // namespace quorvane
