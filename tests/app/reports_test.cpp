// Whole reports, byte for byte, from the built binary; and the failure paths
// that only a stand-in operation can reach.
#include <gtest/gtest.h>

#include <sstream>

#include "app/commands/commands.hpp"
#include "common/sha256.hpp"
#include "tests/support/process.hpp"

namespace quorvane {
namespace {

using testing::ProcessResult;
using testing::run_process;

// Starts the built binary afresh on every call, so nothing carries over from one call to the next.
ProcessResult quorvane(const std::vector<std::string>& args) {
  return run_process(QUORVANE_BINARY, args);
}

// Holds a run to three outcomes at once: standard output byte for byte, nothing on standard error,
// exit code 0. EXPECT rather than ASSERT lets a failing run show all three.
void expect_report(const std::vector<std::string>& args,
                   const std::string& report) {
  const ProcessResult result = quorvane(args);
  EXPECT_EQ(result.out, report);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

// The request goes between the quotes unescaped, and `tables` is the whole bracketed list as
// printed. The remaining lines are the same for every accepted request.
std::string sql_report(const std::string& request, const std::string& tables,
                       const std::string& statement) {
  return "[*] Synthesizing Production SQL from Natural Language...\n"
         "[+] Natural Language Input    : \"" +
         request +
         "\"\n"
         "[+] Tables Referenced         : " +
         tables +
         "\n"
         "[+] Synthesized SQL Query     : \"" +
         statement +
         "\"\n"
         "[+] Safe Read-Only Check      : PASS (true)\n"
         "[+] Dialect Target            : PostgreSql\n"
         "[✓] SQL query compiled in <0.1ms without external cloud LLM.\n";
}

std::string blocked_report(const std::string& request,
                           const std::string& message) {
  return "[*] Synthesizing Production SQL from Natural Language...\n"
         "[+] Natural Language Input    : \"" +
         request +
         "\"\n"
         "[!] Destructive Query Blocked : " +
         message + "\n";
}

TEST(SqlReport, WorkedRequests) {
  const std::string join =
      R"(SELECT t1.*, t2.* FROM "customers" AS t1 JOIN "invoices" AS t2 ON t1.id = t2.customer_id)";
  struct Case {
    std::string request, tables, statement;
  };
  // The rows pin down which rule wins. The singular "customer" does not bring in the customers
  // table, so the second request reads invoices alone. When "top 10" and "active" meet, the status
  // filter is written and the LIMIT is not. A request that names no table, "hello" or an empty
  // one, falls back to customers. "update customers where tier is gold" is not refused like the
  // unbounded update in the refusal test, and comes out as a plain SELECT.
  const Case cases[] = {
      {"show all customers", R"(["customers"])",
       R"(SELECT * FROM "customers")"},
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
    // The empty request is passed as an argument of its own and echoed as empty quotes; it does
    // not turn into the default request.
    expect_report({"sql", "--query", c.request},
                  sql_report(c.request, c.tables, c.statement));
  }
}

TEST(SqlReport, DefaultsAndBothOptionSpellingsAgree) {
  const std::string shown = sql_report("show all customers", R"(["customers"])",
                                       R"(SELECT * FROM "customers")");
  expect_report({"sql"}, shown);
  expect_report({"sql", "-q", "show all customers"}, shown);
  expect_report({"sql", "--query=show all customers"}, shown);
  // Uses a request other than the default, so that a spelling the binary ignored would give a
  // different report on its side.
  EXPECT_EQ(quorvane({"sql", "-q", "top 10 customers"}).out,
            quorvane({"sql", "--query", "top 10 customers"}).out);
}

TEST(SqlReport, RefusalIsALineOfASuccessfulReport) {
  struct Case {
    std::string request, message;
  };
  // The message names the command in capitals however it was typed. In the third request the bytes
  // C5 BF are U+017F, the long s, whose capital is a plain S, so the text counts as DROP SCHEMA.
  // The literal is split there because the c that follows is a hex digit and would be read into
  // the \xBF escape.
  const Case cases[] = {
      {"drop table customers",
       "SAFETY VIOLATION: Destructive command detected: DROP TABLE"},
      {"DROP TABLE customers",
       "SAFETY VIOLATION: Destructive command detected: DROP TABLE"},
      {"drop \xC5\xBF"
       "chema app",
       "SAFETY VIOLATION: Destructive command detected: DROP SCHEMA"},
      {"update customers set tier to gold",
       "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause"},
      {"delete from invoices",
       "SAFETY VIOLATION: Unbounded DELETE/UPDATE without WHERE clause"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // expect_report also demands exit code 0 and an empty standard error, so a refusal is not a
    // failed run here; the demo returns the same refusal as an error.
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
  // Runs in-process, since a second run of the binary would start with an empty hive. The hive is
  // const, yet run_consensus adds to its blackboard, so const does not mean its counts stand
  // still.
  const ReasoningHive hive;
  ASSERT_TRUE(hive.run_consensus("Enterprise Architecture", "x").has_value());
  std::ostringstream out;
  EXPECT_EQ(run_status_report(hive, out).blackboard_artifacts, 1U);
  EXPECT_NE(
      out.str().find("[+] Multi-Agent Blackboard    : 1 artifacts posted\n"
                     "[+] BNS 2023 Legal Statutes   : 4 active"),
      std::string::npos);
}

// `blocks` goes in unchanged before the closing line, so it must be empty or end with a newline.
// `count` is passed apart from it and has to agree with the number of blocks.
std::string legal_report(const std::string& narrative, int count,
                         const std::string& hash16, const std::string& blocks) {
  return "[*] Triaging Indian Legal Complaint Narrative (IPC vs BNS 2023)...\n"
         "[+] Fact Narrative            : \"" +
         narrative +
         "\"\n"
         "[+] Offenses Detected Count   : " +
         std::to_string(count) +
         "\n"
         "[+] Attorney Privilege State  : true\n"
         "[+] Air-Gapped Audit Hash     : " +
         hash16 + "\n" + blocks +
         "[✓] Legal triage complete with 100% adherence to Bharatiya Nyaya "
         "Sanhita 2023.\n";
}

std::string hash16(const std::string& input) {
  return sha256_hex(input).substr(0, 16);
}

// Each block starts at its arrow and ends with a newline, so several can be joined with + in the
// order they are printed.
const std::string MURDER_BLOCK =
    " → Identified Statute        : Section 103 | Title: Punishment for "
    "Murder\n"
    "    Historic Reference        : Section 302\n"
    "    Maximum Penalty           : 99 years\n"
    "    Bail Status               : NonBailable\n"
    "    Classification            : Cognizable\n";
const std::string THEFT_BLOCK =
    " → Identified Statute        : Section 303 | Title: Punishment for Theft\n"
    "    Historic Reference        : Section 379\n"
    "    Maximum Penalty           : 3 years\n"
    "    Bail Status               : NonBailable\n"
    "    Classification            : Cognizable\n";
const std::string CHEATING_BLOCK =
    " → Identified Statute        : Section 318 | Title: Cheating and "
    "dishonestly inducing delivery of property\n"
    "    Historic Reference        : Section 420\n"
    "    Maximum Penalty           : 7 years\n"
    "    Bail Status               : NonBailable\n"
    "    Classification            : Cognizable\n";
const std::string DEFAMATION_BLOCK =
    " → Identified Statute        : Section 356 | Title: Defamation\n"
    "    Historic Reference        : Section 499/500\n"
    "    Maximum Penalty           : 2 years\n"
    "    Bail Status               : Bailable\n"
    "    Classification            : NonCognizable\n";

TEST(LegalReport, DefaultNarrativeMatchesNothing) {
  // Neither "cheated" nor "forging" counts as a match, though "cheating" in the demo's facts does.
  // With no section to add, the hash covers the narrative alone.
  const std::string narrative =
      "The builder cheated the buyers by forging the occupancy certificate.";
  expect_report({"legal"}, legal_report(narrative, 0, hash16(narrative), ""));
}

TEST(LegalReport, PrintsOneBlockPerMatchedStatuteInCatalogueOrder) {
  struct Case {
    std::string narrative;
    std::vector<std::string> sections;
    std::string blocks;
  };
  // Matching ignores case and looks inside words: "skilled" contains "killed" and so gives Section
  // 103. The first narrative mentions libel before murder, yet Section 103 is printed before
  // Section 356. The quotation marks and newline in the fifth are echoed as they are.
  const Case cases[] = {
      {"Libel followed the murder.",
       {"Section 103", "Section 356"},
       MURDER_BLOCK + DEFAMATION_BLOCK},
      {"They stolen goods", {"Section 303"}, THEFT_BLOCK},
      {"A skilled forger", {"Section 103"}, MURDER_BLOCK},
      {"Investors were defrauded", {"Section 318"}, CHEATING_BLOCK},
      {"He said \"I KILLED him\"\nthen left.", {"Section 103"}, MURDER_BLOCK},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.narrative);
    // The audit hash is taken over the narrative followed directly by each matched section, with
    // no separator: the first case hashes "Libel followed the murder.Section 103Section 356". The
    // sections must be listed in printed order, or the hash differs even when the blocks are
    // right.
    std::string hashed = c.narrative;
    for (const auto& section : c.sections) hashed += section;
    expect_report({"legal", "--narrative", c.narrative},
                  legal_report(c.narrative, static_cast<int>(c.sections.size()),
                               hash16(hashed), c.blocks));
  }
  // The SHA-256 of empty input is a well-known value, which ties hash16 to something other than
  // its own output.
  EXPECT_EQ(hash16(""), "e3b0c44298fc1c14");
}

// Chest tightness gets the general evaluation at 80%, unlike the chest pain of the next test. The
// interaction warning appears although no medications were given on the command line.
TEST(MedicalReport, DefaultComplaint) {
  expect_report(
      {"medical"},
      "[*] Generating Clinical SOAP Diagnostic Note with Contraindication "
      "Radar...\n"
      "[S] Subjective Findings       : Severe chest tightness radiating to "
      "left arm\n"
      "[O] Objective Clinical Vitals : BP: 135/88 mmHg, HR: 82 bpm, SpO2: 98%\n"
      "[A] Differential Assessment   : General Medical Evaluation (Z00.00) — "
      "Conf: 80%\n"
      " ⚠️  CONTRAINDICATION WARNING  : DRUG INTERACTION WARNING between "
      "Warfarin and Aspirin: Severe bleeding risk: Synergistic anticoagulant "
      "effect\n"
      "[✓] Clinical SOAP note generated under strict air-gapped "
      "doctor-patient confidentiality.\n");
}

TEST(MedicalReport, MatchedPhrasePrintsItsConfidence) {
  const ProcessResult result = quorvane({"medical", "-c", "CHEST PAIN"});
  EXPECT_NE(result.out.find("[A] Differential Assessment   : Angina Pectoris / "
                            "CAD (I20.9) — Conf: 92%\n"),
            std::string::npos)
      << result.out;
}

// The artifact is art_1 because each run begins with an empty blackboard. The quorum has one
// decimal here, while the demo prints 80%.
std::string consensus_report(const std::string& proposal) {
  return "[*] Convening Multi-Agent Blackboard Consensus Voting...\n"
         "[+] Topic / Proposal          : \"" +
         proposal +
         "\"\n"
         "[+] Blackboard Artifact ID    : art_1\n"
         "[+] Voting Quorum Reached     : Planner (YES), Researcher (YES), "
         "Coder (YES), Critic (YES)\n"
         "[+] Final Consensus Verdict   : Approved: true, Quorum: 80.0%\n"
         "[✓] Unanimous consensus established across decentralized local "
         "agents.\n";
}

TEST(ConsensusReport, DefaultAndEmptyProposals) {
  expect_report({"consensus"},
                consensus_report("Deploy air-gapped sovereign node to military "
                                 "base"));
  // An empty proposal is voted on as given rather than replaced by the default.
  expect_report({"consensus", "-p", ""}, consensus_report(""));
}

TEST(ConsensusReport, FailedVoteStopsAfterTheFirstTwoLines) {
  std::ostringstream out;
  std::string seen_topic;
  // Stands in for the vote and records the topic it is handed. The topic is copied into a
  // std::string because it arrives as a view, which need not outlive the call.
  const auto failing = [&](std::string_view topic,
                           std::string_view) -> Result<ConsensusOutcome> {
    seen_topic = topic;
    return fail("Artifact art_1 not found on blackboard");
  };
  const Result<ConsensusOutcome> outcome =
      run_consensus_report(failing, "ship it", out);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(),
            "Artifact art_1 not found on blackboard");
  EXPECT_EQ(seen_topic, "Enterprise Architecture");
  // Both lines are written before the vote is called, so they are there even when it fails; the
  // artifact, quorum, verdict and closing lines are not.
  EXPECT_EQ(out.str(),
            "[*] Convening Multi-Agent Blackboard Consensus Voting...\n"
            "[+] Topic / Proposal          : \"ship it\"\n");
}

// Serves as the expected output of complete runs and, cut at its first " • Natural", of a refused
// one, so that text must not appear any earlier. In step 2 "cheating" gives the one violation;
// "forged" adds none.
const std::string DEMO_REPORT =
    "==================================================================\n"
    "   ORLITH QUORVANE & REASONING HIVE STUDIO (14-in-1)\n"
    "   Slaying: $20/mo cloud chat assistants, $19/seat AI coding copilots, "
    "$400/mo legal research suites, $99/mo clinical scribes\n"
    "==================================================================\n"
    "\n"
    "[1/4] AUTONOMOUS TEXT-TO-SQL SYNTHESIZER (REPLACES PER-SEAT CLOUD SQL "
    "COPILOTS)\n"
    " • Natural Query     : \"show all customers\"\n"
    " • Generated SQL     : \"SELECT * FROM \"customers\"\"\n"
    " • Destructive Guard : Destructive SQL (DROP, DELETE without WHERE) "
    "strictly blocked\n"
    "\n"
    "[2/4] BHARATIYA NYAYA SANHITA (BNS 2023) LEGAL RADAR (REPLACES "
    "SUBSCRIPTION LEGAL RESEARCH DATABASES)\n"
    " • Case Facts        : \"The party committed cheating by transferring "
    "shares with forged power of attorney.\"\n"
    " • Offenses Detected : 1 violations\n"
    " • Mapped Statute    : Section 318 (Section 420) — Cheating and "
    "dishonestly inducing delivery of property\n"
    "   Classification     : Cognizable | Bail: NonBailable\n"
    "\n"
    "[3/4] ZERO-CLOUD MEDICAL DIAGNOSTICS & DRUG INTERACTION (REPLACES CLOUD "
    "CLINICAL DECISION-SUPPORT SUBSCRIPTIONS)\n"
    " • Chief Complaint   : Intermittent palpitations and mild shortness of "
    "breath\n"
    " • Primary Diagnosis : Dyspnea / Asthma exacerbation (R06.0)\n"
    " • Drug Alert        : ⚠️  DRUG INTERACTION WARNING between "
    "Warfarin "
    "and "
    "Aspirin: Severe bleeding risk: Synergistic anticoagulant effect\n"
    "\n"
    "[4/4] MULTI-AGENT BLACKBOARD CONSENSUS MESH (REPLACES HOSTED AGENT "
    "ORCHESTRATION PLATFORMS)\n"
    " • Blackboard Entry  : Artifact art_1 ('Zero-Trust Edge Deployment')\n"
    " • Quorum Decision   : Approved (true), Quorum: 80%\n"
    "\n"
    "==================================================================\n"
    " [✓] 14-in-1 QUORVANE REASONING HIVE OPERATIONAL\n"
    " 100% Air-Gapped On-Device Intelligence | Zero Cloud Subscriptions\n"
    "==================================================================\n";

TEST(DemoReport, BuiltInRunWithAndWithoutTheSubcommand) {
  expect_report({"demo"}, DEMO_REPORT);
  expect_report({}, DEMO_REPORT);
}

TEST(DemoReport, LeavesOneArtifactOnTheHive) {
  const ReasoningHive hive;
  std::ostringstream out;
  ASSERT_TRUE(run_demo_report(hive, out).has_value());
  EXPECT_EQ(out.str(), DEMO_REPORT);
  // The one artifact is the art_1 of step 4; the three steps before it post nothing.
  EXPECT_EQ(hive.status().blackboard_artifacts, 1U);
}

TEST(DemoReport, LoopsFollowTheResults) {
  DemoInputs inputs = builtin_demo_inputs();
  // Both replacements empty a result list: this narrative matches no statute, and a single
  // medication has no second one to interact with. The request is left alone so that the run gets
  // past step 1.
  inputs.narrative = "nothing to see";
  inputs.medications = {"Paracetamol"};
  const ReasoningHive hive;
  std::ostringstream out;
  ASSERT_TRUE(run_demo_report(hive, inputs, out).has_value());
  const std::string report = out.str();
  // The blank line and the next heading come straight after the count, which shows that no statute
  // line was written between them.
  EXPECT_NE(report.find(" • Offenses Detected : 0 violations\n\n[3/4]"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Mapped Statute"), std::string::npos);
  EXPECT_EQ(report.find("Drug Alert"), std::string::npos);
}

TEST(DemoReport, RefusedRequestEndsTheRunAfterItsHeading) {
  DemoInputs inputs = builtin_demo_inputs();
  inputs.request = "drop table customers";
  const ReasoningHive hive;
  std::ostringstream out;
  const Result<void> outcome = run_demo_report(hive, inputs, out);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(),
            "SAFETY VIOLATION: Destructive command detected: DROP TABLE");
  // The banner and the [1/4] heading go out before the refusal ends the run, so the output is the
  // full report up to its first bullet. The refusal itself is not printed; it is in the returned
  // error alone.
  EXPECT_EQ(out.str(), DEMO_REPORT.substr(0, DEMO_REPORT.find(" • Natural")));
  EXPECT_EQ(hive.status().blackboard_artifacts, 0U);
}

TEST(McpReply, IsTheReadinessLine) {
  const ProcessResult result = quorvane({"mcp"});
  // Compared as text, so the order of the keys and the single closing newline count too.
  EXPECT_EQ(
      result.out,
      R"({"jsonrpc":"2.0","result":{"service":"quorvane","version":"1.0.0","status":"ready"}})"
      "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace quorvane
