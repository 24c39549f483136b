// Whole reports, byte for byte, from the built binary; and the failure paths
// that only a stand-in operation can reach.
#include <gtest/gtest.h>

#include <sstream>

#include "app/commands.hpp"
#include "tests/support/process.hpp"

namespace quorvane {
namespace {

using testing::ProcessResult;
using testing::run_process;

ProcessResult quorvane(const std::vector<std::string>& args) {
  return run_process(QUORVANE_BINARY, args);
}

void expect_report(const std::vector<std::string>& args,
                   const std::string& report) {
  const ProcessResult result = quorvane(args);
  EXPECT_EQ(result.out, report);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

std::string sql_report(const std::string& request, const std::string& tables,
                       const std::string& statement) {
  return "[*] Synthesizing Production SQL from Natural Language...\n"
         "[+] Natural Language Input    : \"" + request + "\"\n"
         "[+] Tables Referenced         : " + tables + "\n"
         "[+] Synthesized SQL Query     : \"" + statement + "\"\n"
         "[+] Safe Read-Only Check      : PASS (true)\n"
         "[+] Dialect Target            : PostgreSql\n"
         "[✓] SQL query compiled in <0.1ms without external cloud LLM.\n";
}

std::string blocked_report(const std::string& request,
                           const std::string& message) {
  return "[*] Synthesizing Production SQL from Natural Language...\n"
         "[+] Natural Language Input    : \"" + request + "\"\n"
         "[!] Destructive Query Blocked : " + message + "\n";
}

TEST(SqlReport, WorkedRequests) {
  const std::string join =
      R"(SELECT t1.*, t2.* FROM "customers" AS t1 JOIN "invoices" AS t2 ON t1.id = t2.customer_id)";
  struct Case {
    std::string request, tables, statement;
  };
  const Case cases[] = {
      {"show all customers", R"(["customers"])", R"(SELECT * FROM "customers")"},
      {"list invoices for each customer", R"(["invoices"])",
       R"(SELECT * FROM "invoices")"},
      {"customers with invoices", R"(["customers", "invoices"])", join},
      {"active customers with invoices", R"(["customers", "invoices"])",
       join + " WHERE status = 'ACTIVE'"},
      {"top 10 customers by total_spend", R"(["customers"])",
       R"(SELECT * FROM "customers" LIMIT 10)"},
      {"top 10 active customers", R"(["customers"])",
       R"(SELECT * FROM "customers" WHERE status = 'ACTIVE')"},
      {"hello", R"(["customers"])", R"(SELECT * FROM "customers")"},
      {"", R"(["customers"])", R"(SELECT * FROM "customers")"},
      {"update customers where tier is gold", R"(["customers"])",
       R"(SELECT * FROM "customers")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    expect_report({"sql", "--query", c.request},
                  sql_report(c.request, c.tables, c.statement));
  }
}

TEST(SqlReport, DefaultsAndBothOptionSpellingsAgree) {
  const std::string shown =
      sql_report("show all customers", R"(["customers"])",
                 R"(SELECT * FROM "customers")");
  expect_report({"sql"}, shown);
  expect_report({"sql", "-q", "show all customers"}, shown);
  expect_report({"sql", "--query=show all customers"}, shown);
  EXPECT_EQ(quorvane({"sql", "-q", "top 10 customers"}).out,
            quorvane({"sql", "--query", "top 10 customers"}).out);
}

TEST(SqlReport, RefusalIsALineOfASuccessfulReport) {
  struct Case {
    std::string request, message;
  };
  const Case cases[] = {
      {"drop table customers",
       "SAFETY VIOLATION: Destructive command detected: DROP TABLE"},
      {"DROP TABLE customers",
       "SAFETY VIOLATION: Destructive command detected: DROP TABLE"},
      {"drop \xC5\xBF" "chema app",
       "SAFETY VIOLATION: Destructive command detected: DROP SCHEMA"},
      {"update customers set tier to gold",
       "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause"},
      {"delete from invoices",
       "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    expect_report({"sql", "-q", c.request},
                  blocked_report(c.request, c.message));
  }
}

TEST(StatusReport, FreshHive) {
  expect_report(
      {"status"},
      "==================================================================\n"
      "   QUORVANE DESKTOP STUDIO & REASONING HIVE — STATUS   \n"
      "==================================================================\n"
      "[+] Air-Gapped Status         : true (Zero External Telemetry)\n"
      "[+] Multi-Agent Blackboard    : 0 artifacts posted\n"
      "[+] BNS 2023 Legal Statutes   : 4 active sections indexed\n"
      "[+] Text-to-SQL Schema Tables : 2 tables guarded\n"
      "[+] Medical Drug Rules        : 3 interaction pairs loaded\n"
      "==================================================================\n");
}

TEST(StatusReport, CountsArtifactsPostedOnTheSameHive) {
  const ReasoningHive hive;
  ASSERT_TRUE(hive.run_consensus("Enterprise Architecture", "x").has_value());
  std::ostringstream out;
  ASSERT_TRUE(run_status_report(hive, out).has_value());
  EXPECT_NE(out.str().find("[+] Multi-Agent Blackboard    : 1 artifacts posted\n"
                           "[+] BNS 2023 Legal Statutes   : 4 active"),
            std::string::npos);
}

TEST(McpReply, RunTwiceIsIdentical) {
  const ProcessResult first = quorvane({"mcp"});
  EXPECT_EQ(first.out, quorvane({"mcp"}).out);
  EXPECT_EQ(first.exit_code, 0);
}

}  // namespace
}  // namespace quorvane
