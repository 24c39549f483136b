/*
 * Checks how a plain-language request becomes SQL: a guard refuses destructive text, then a
 * synthesizer picks tables, joins them and adds a filter or a row limit. The tests call the free
 * synthesize_sql with a SchemaCatalogue built on the spot, or go through ReasoningHive, which
 * brings its own tables. The guard runs first in a synthesis, so its refusal comes out even when
 * the catalogue is empty. Statements and messages are compared as exact text, so a change of
 * spacing or wording in the engine fails these tests.
 */
#include "engine/hive/autonomous_text_to_sql.hpp"

#include <gtest/gtest.h>

#include "engine/hive/reasoning_hive.hpp"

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
  // The reported command follows the guard's own order of checks, not the position in the text:
  // "DROP DATABASE a; DROP TABLE b" reports DROP TABLE. Destructive commands are also tried before
  // the missing WHERE, so "revoke all; delete from t" reports REVOKE. Commands match as
  // substrings, which is why TRUNCATED is refused. The long s shows that letter case is ignored
  // beyond ASCII.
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
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a verdict that holds a value.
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
  const ReasoningHive hive;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.dialect)));
    // The hive only lends its tables. The dialect has to come from the case, so the free function
    // is called rather than the hive's method, which takes just the request.
    const SchemaCatalogue catalogue{.tables = hive.schema_tables(),
                                    .dialect = c.dialect};
    const auto single = synthesize_sql(catalogue, "show all customers");
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->statement, c.single);
    EXPECT_EQ(single->dialect, c.dialect);
    const auto join =
        synthesize_sql(catalogue, "top 10 customers with invoices");
    ASSERT_TRUE(join.has_value());
    EXPECT_EQ(join->statement, c.join + " LIMIT 10");
  }
}

// The lowered request is searched for table names and column names: "by tier" finds customers
// through a column, with no table named. "the customer" lacks the final s of customers, so that
// row reaches its table only through the fallback.
TEST(TextToSql, FindsTablesByNameOrColumnAfterLowerCasing) {
  struct Case {
    std::string request;
    std::vector<std::string> tables;
    // Empty means that neither WHERE nor LIMIT may appear. Otherwise the statement must end with
    // this text, so nothing may follow the clause.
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

// The rules a catalogue read from a database meets and the built-in one never
// does: names that need quoting, foreign keys either way or missing, and the
// status column present or absent.
TEST(TextToSql, WritesStatementsThatRunOnAnyCatalogue) {
  // The literal is split before its last e because a hex escape takes in every hex digit that
  // follows, and e is one; unsplit, it would no longer spell the two bytes of the sharp s.
  const std::string weird =
      "we\"ird Gr\xC3\xB6\xC3\x9F"
      "e";  // we"ird Größe
  const std::string quoted =
      "\"we\"\"ird Gr\xC3\xB6\xC3\x9F"
      "e\"";
  // The spelling of a column decides its quoting in the statements below: Status has a capital,
  // order is an SQL keyword and "Order No" has a space, so these are quoted, while status, line_id
  // and acct_ln are written bare.
  const std::vector<SchemaTable> tables = {
      {weird, {{"id", "INTEGER"}, {"Status", "TEXT"}, {"order", "INT"}}, {}},
      {"lines",
       {{"line_id", "INTEGER"}, {"Order No", "INT"}},
       {{"Order No", weird, "order"}}},
      {"accounts",
       {{"id", "INTEGER"}, {"status", "TEXT"}, {"acct_ln", "INT"}},
       {{"acct_ln", "lines", "line_id"}}},
      {"cats", {{"whiskers", "INT"}}, {}},
      {"dogs", {{"bark", "TEXT"}, {"status", "TEXT"}}, {}},
      {"broken", {{"fk", "INT"}}, {{"fk", "cats", "missing"}}},
  };
  struct Case {
    std::string request;
    // Lists the tables found in the request, including one the statement leaves out: "cats and
    // dogs" refers to both but selects from cats alone.
    std::vector<std::string> referenced;
    std::string statement;
    std::optional<std::string> unjoined = std::nullopt;
    // True when the request asks for active rows but the table or tables actually selected from
    // have no status column, so the rows come back unfiltered.
    bool filter_not_applied = false;
  };
  // A statement gets at most one clause, and the filter goes before the row limit: "top 10 active
  // lines accounts" ends with its WHERE and has no LIMIT. The first case also needs lower-casing
  // beyond ASCII, since its capital O with umlaut must match the small one in the table name.
  const Case cases[] = {
      {"WE\"IRD GR\xC3\x96\xC3\x9F"
       "E",
       {weird},
       "SELECT * FROM " + quoted},
      {"active " + weird,
       {weird},
       "SELECT * FROM " + quoted + R"( WHERE "Status" = 'ACTIVE')"},
      // The foreign key runs from the second table to the first.
      {weird + " lines",
       {weird, "lines"},
       "SELECT t1.*, t2.* FROM " + quoted +
           R"( AS t1 JOIN "lines" AS t2 ON t1."order" = t2."Order No")"},
      // ... and here from the first to the second; the filter is on t2.
      {"top 10 active lines accounts",
       {"lines", "accounts"},
       R"(SELECT t1.*, t2.* FROM "lines" AS t1 JOIN "accounts" AS t2 ON )"
       R"(t1.line_id = t2.acct_ln WHERE t2.status = 'ACTIVE')"},
      // No foreign key either way: the first table alone.
      {"cats and dogs", {"cats", "dogs"}, R"(SELECT * FROM "cats")", "dogs"},
      // The status column is in the table the statement leaves out, so the
      // row limit is written instead.
      {"top 10 active cats and dogs",
       {"cats", "dogs"},
       R"(SELECT * FROM "cats" LIMIT 10)",
       "dogs",
       true},
      {"active cats", {"cats"}, R"(SELECT * FROM "cats")", std::nullopt, true},
      {"active dogs",
       {"dogs"},
       R"(SELECT * FROM "dogs" WHERE status = 'ACTIVE')"},
      // A relation to a column its target does not have is never used.
      {"cats broken", {"cats", "broken"}, R"(SELECT * FROM "cats")", "broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto synthesis = synthesize_sql({.tables = tables,
                                           .dialect = SqlDialect::Sqlite,
                                           .lists_every_column = true},
                                          c.request);
    ASSERT_TRUE(synthesis.has_value()) << synthesis.error().message();
    EXPECT_EQ(synthesis->tables_referenced, c.referenced);
    EXPECT_EQ(synthesis->statement, c.statement);
    EXPECT_EQ(synthesis->unjoined_table, c.unjoined);
    EXPECT_EQ(synthesis->filter_not_applied, c.filter_not_applied);
    EXPECT_EQ(synthesis->dialect, SqlDialect::Sqlite);
    EXPECT_TRUE(synthesis->read_only_verified);
  }
}

TEST(TextToSql, EscapesTheQuoteInsideANamePerDialect) {
  const std::vector<SchemaTable> tables = {
      {"a\"b`c\\d", {{"x y", "INT"}, {"select", "INT"}}, {}},
      {"e", {{"e_ref", "INT"}}, {{"e_ref", "a\"b`c\\d", "select"}}},
  };
  struct Case {
    SqlDialect dialect;
    std::string statement;
  };
  // PostgreSQL and SQLite double the inner double quote and keep the backslash. ClickHouse puts a
  // backslash before each of the two. BigQuery wraps names in backticks, so it escapes the
  // backtick and the backslash and leaves the double quote alone.
  const Case cases[] = {
      {SqlDialect::PostgreSql,
       R"(SELECT t1.*, t2.* FROM "a""b`c\d" AS t1 JOIN "e" AS t2 ON t1."select" = t2.e_ref)"},
      {SqlDialect::Sqlite,
       R"(SELECT t1.*, t2.* FROM "a""b`c\d" AS t1 JOIN "e" AS t2 ON t1."select" = t2.e_ref)"},
      {SqlDialect::ClickHouse,
       R"(SELECT t1.*, t2.* FROM "a\"b`c\\d" AS t1 JOIN "e" AS t2 ON t1."select" = t2.e_ref)"},
      {SqlDialect::BigQuery,
       R"(SELECT t1.*, t2.* FROM `a"b\`c\\d` AS t1 JOIN `e` AS t2 ON t1.`select` = t2.e_ref)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.dialect)));
    // The request does not spell out the awkward table name: "x y" is a column of the first table,
    // which is enough to find it, and "e" names the second.
    const auto synthesis = synthesize_sql(
        {.tables = tables, .dialect = c.dialect, .lists_every_column = true},
        "x y with e");
    ASSERT_TRUE(synthesis.has_value());
    EXPECT_EQ(synthesis->statement, c.statement);
  }
}

// With no table there is nothing to fall back on, so even an empty request must give an error
// instead of a statement.
TEST(TextToSql, RefusesWhenTheCatalogueHoldsNoTable) {
  const SchemaCatalogue empty{.tables = {}};
  for (const char* request : {"show all customers", "", "top 10 rows"}) {
    SCOPED_TRACE(request);
    const auto synthesis = synthesize_sql(empty, request);
    ASSERT_FALSE(synthesis.has_value());
    EXPECT_EQ(synthesis.error().message(),
              "The schema catalogue holds no table to query");
  }
  // The guard still speaks first.
  const auto refused = synthesize_sql(empty, "DROP TABLE customers");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), destructive("DROP TABLE"));
}

}  // namespace
}  // namespace quorvane
