// How a column name is written in each dialect: bare when the dialect reads
// it as that name, quoted otherwise.
#include "engine/schema/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quorvane {
namespace {

constexpr SqlDialect ALL_DIALECTS[] = {SqlDialect::PostgreSql,
                                       SqlDialect::Sqlite, SqlDialect::BigQuery,
                                       SqlDialect::ClickHouse};

TEST(DialectKeywords, AreSortedLowerCaseIdentifiersThatColumnNameQuotes) {
  for (const SqlDialect dialect : ALL_DIALECTS) {
    SCOPED_TRACE(std::string(to_string(dialect)));
    const auto keywords = dialect_keywords(dialect);
    EXPECT_FALSE(keywords.empty());
    // Sorted and without repeats, as the binary search needs.
    EXPECT_EQ(std::ranges::adjacent_find(keywords, std::greater_equal<>()),
              keywords.end());
    for (const std::string_view keyword : keywords) {
      SCOPED_TRACE(std::string(keyword));
      // Names are compared exactly and only lower-case ASCII ones are left
      // bare, so a keyword of any other shape would never match.
      ASSERT_FALSE(keyword.empty());
      EXPECT_FALSE(keyword[0] >= '0' && keyword[0] <= '9');
      EXPECT_TRUE(std::ranges::all_of(keyword, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      }));
      EXPECT_EQ(column_name(keyword, dialect),
                quote_identifier(keyword, dialect));
    }
  }
}

TEST(ColumnName, IsBareOnlyWhereTheDialectReadsItAsAName) {
  struct Case {
    std::string name;
    SqlDialect dialect;
    std::string written;
  };
  const Case cases[] = {
      // No keyword anywhere.
      {"name", SqlDialect::PostgreSql, "name"},
      {"name", SqlDialect::Sqlite, "name"},
      {"name", SqlDialect::BigQuery, "name"},
      {"name", SqlDialect::ClickHouse, "name"},
      {"_total_2", SqlDialect::PostgreSql, "_total_2"},
      // A keyword everywhere.
      {"from", SqlDialect::PostgreSql, R"("from")"},
      {"from", SqlDialect::Sqlite, R"("from")"},
      {"from", SqlDialect::BigQuery, "`from`"},
      {"from", SqlDialect::ClickHouse, R"("from")"},
      // Reserved in PostgreSQL, a plain name elsewhere.
      {"user", SqlDialect::PostgreSql, R"("user")"},
      {"user", SqlDialect::Sqlite, "user"},
      {"user", SqlDialect::BigQuery, "user"},
      {"user", SqlDialect::ClickHouse, "user"},
      {"analyse", SqlDialect::PostgreSql, R"("analyse")"},
      {"analyse", SqlDialect::Sqlite, "analyse"},
      {"verbose", SqlDialect::PostgreSql, R"("verbose")"},
      {"current_user", SqlDialect::PostgreSql, R"("current_user")"},
      {"current_user", SqlDialect::Sqlite, "current_user"},
      {"order", SqlDialect::PostgreSql, R"("order")"},
      {"order", SqlDialect::BigQuery, "`order`"},
      // PostgreSQL takes these keywords as column names.
      {"between", SqlDialect::PostgreSql, "between"},
      {"between", SqlDialect::Sqlite, R"("between")"},
      // One dialect's keyword only.
      {"plan", SqlDialect::Sqlite, R"("plan")"},
      {"plan", SqlDialect::PostgreSql, "plan"},
      {"qualify", SqlDialect::BigQuery, "`qualify`"},
      {"qualify", SqlDialect::Sqlite, "qualify"},
      {"struct", SqlDialect::BigQuery, "`struct`"},
      {"struct", SqlDialect::ClickHouse, "struct"},
      {"prewhere", SqlDialect::ClickHouse, R"("prewhere")"},
      {"prewhere", SqlDialect::BigQuery, "prewhere"},
      {"nan", SqlDialect::ClickHouse, R"("nan")"},
      {"nan", SqlDialect::PostgreSql, "nan"},
      // Not a plain lower-case identifier.
      {"Status", SqlDialect::PostgreSql, R"("Status")"},
      {"1st", SqlDialect::Sqlite, R"("1st")"},
      {"total spend", SqlDialect::BigQuery, "`total spend`"},
      {"", SqlDialect::ClickHouse, R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::string(to_string(c.dialect)));
    EXPECT_EQ(column_name(c.name, c.dialect), c.written);
  }
}

}  // namespace
}  // namespace quorvane
