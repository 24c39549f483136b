#include "engine/reasoning_hive/autonomous_text_to_sql.hpp"

#include <gtest/gtest.h>

#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

constexpr const char* UNBOUNDED =
    "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause";

std::string destructive(const char* command) {
  return std::string("SAFETY VIOLATION: Destructive command detected: ") +
         command;
}

TEST(DestructiveSqlGuard, RefusesOrPassesEachCase) {
  struct Case {
    std::string text;
    std::string refusal;  // empty when the text is safe
  };
  const Case cases[] = {
      {"", ""},
      {"show all customers", ""},
      {"drop table customers", destructive("DROP TABLE")},
      {"DROP TABLES", destructive("DROP TABLE")},
      {"drop \xC5\xBF"
       "chema x",
       destructive("DROP SCHEMA")},  // long s
      {"DROP DATABASE a; DROP TABLE b", destructive("DROP TABLE")},
      {"drop database prod", destructive("DROP DATABASE")},
      {"TRUNCATED", destructive("TRUNCATE")},
      {"alter table t add c", destructive("ALTER TABLE")},
      {"GRANT ALLOWANCE", destructive("GRANT ALL")},
      {"REVOKED", destructive("REVOKE")},
      {"revoke all; delete from t", destructive("REVOKE")},
      {"DROP  TABLE x", ""},
      {"DROP\nTABLE x", ""},
      {"DELETE FROM t WHERE id = 1", ""},
      {"DELETE FROM t", UNBOUNDED},
      {"UPDATE t SET a = 1", UNBOUNDED},
      {"update customers set tier to gold", UNBOUNDED},
      {"update customers where tier is gold", ""},
      {"please update", ""},
      {"UPDATE\nt SET a = 1", ""},
      {"UPDATED records", ""},
      {"DELETE FROM t NOWHERE", ""},
      {"DELETE FROM t; SELECT * FROM u WHERE x", ""},
      {"stra\xC3\x9F"
       "e delete from t",
       UNBOUNDED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<bool> verdict = check_destructive_sql(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
      EXPECT_TRUE(*verdict);
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().message(), c.refusal);
      EXPECT_EQ(verdict.error().cause(), nullptr);
    }
  }
}

TEST(TextToSql, QuotesTableNamesPerDialect) {
  struct Case {
    SqlDialect dialect;
    std::string single, join;
  };
  const Case cases[] = {
      {SqlDialect::PostgreSql, R"(SELECT * FROM "customers")",
       R"(SELECT t1.*, t2.* FROM "customers" AS t1 JOIN "invoices" AS t2 ON t1.id = t2.customer_id)"},
      {SqlDialect::Sqlite, R"(SELECT * FROM "customers")",
       R"(SELECT t1.*, t2.* FROM "customers" AS t1 JOIN "invoices" AS t2 ON t1.id = t2.customer_id)"},
      {SqlDialect::ClickHouse, R"(SELECT * FROM "customers")",
       R"(SELECT t1.*, t2.* FROM "customers" AS t1 JOIN "invoices" AS t2 ON t1.id = t2.customer_id)"},
      {SqlDialect::BigQuery, "SELECT * FROM `customers`",
       "SELECT t1.*, t2.* FROM `customers` AS t1 JOIN `invoices` AS t2 ON "
       "t1.id = t2.customer_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.dialect)));
    ReasoningHive hive;
    hive.dialect = c.dialect;
    const auto single = hive.synthesize_sql("show all customers");
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->statement, c.single);
    EXPECT_EQ(single->dialect, c.dialect);
    const auto join = hive.synthesize_sql("top 10 customers with invoices");
    ASSERT_TRUE(join.has_value());
    EXPECT_EQ(join->statement, c.join + " LIMIT 10");
  }
}

TEST(TextToSql, FindsTablesByNameOrColumnAfterLowerCasing) {
  struct Case {
    std::string request;
    std::vector<std::string> tables;
    std::string clause;
  };
  const Case cases[] = {
      {"SHOW ALL CUSTOMERS", {"customers"}, ""},
      {"the customer", {"customers"}, ""},  // fallback
      {"inactive customers", {"customers"}, " WHERE status = 'ACTIVE'"},
      {"top 100 customers", {"customers"}, " LIMIT 10"},
      {"limit 10 rows", {"customers"}, " LIMIT 10"},
      {"limit 5 rows", {"customers"}, ""},
      {"paid bills", {"customers", "invoices"}, ""},  // "id" in both tables
      {"sum the amount", {"invoices"}, ""},
      {"by tier", {"customers"}, ""},
      {"CREATED_AT dates", {"invoices"}, ""},
  };
  const ReasoningHive hive;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto synthesis = hive.synthesize_sql(c.request);
    ASSERT_TRUE(synthesis.has_value());
    EXPECT_EQ(synthesis->tables_referenced, c.tables);
    EXPECT_TRUE(synthesis->read_only_verified);
    if (!c.clause.empty()) {
      EXPECT_TRUE(synthesis->statement.ends_with(c.clause))
          << synthesis->statement;
    } else {
      EXPECT_EQ(synthesis->statement.find(" WHERE"), std::string::npos);
      EXPECT_EQ(synthesis->statement.find(" LIMIT"), std::string::npos);
    }
  }
}

TEST(TextToSql, PassesTheGuardsRefusalThroughUnchanged) {
  const ReasoningHive hive;
  const auto synthesis = hive.synthesize_sql("Drop Table customers");
  ASSERT_FALSE(synthesis.has_value());
  EXPECT_EQ(synthesis.error().message(), destructive("DROP TABLE"));
}

}  // namespace
}  // namespace quorvane
