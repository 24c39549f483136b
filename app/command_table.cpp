#include "app/command_table.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/mcp_server.hpp"
#include "app/tool_result.hpp"
#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

using nlohmann::ordered_json;

// A structured result as JSON text. Every text in it came from valid UTF-8,
// so nothing is ever replaced.
std::string json_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A 32-bit fraction as the JSON number that prints like it: 0.8F becomes
// 0.8, not the 0.800000011920929 of its exact value.
double shortest(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double number = 0;
  std::from_chars(text, written.ptr, number);
  return number;
}

// The variant names of a list of enumeration values.
ordered_json names(const auto& values) {
  ordered_json list = ordered_json::array();
  for (const auto& value : values) list.push_back(to_string(value));
  return list;
}

// Handlers: each takes its option values from the call, runs its report and
// turns the report's result into the command's outcome and, for a tool
// call, the structured result its output schema describes.

Result<void> run_status(const CommandCall& call) {
  const HiveStatus status = run_status_report(call.hive, call.out);
  if (call.tool != nullptr) {
    call.tool->structured = json_text({
        {"air_gapped", status.air_gapped},
        {"blackboard_artifacts", status.blackboard_artifacts},
        {"legal_sections", status.legal_sections},
        {"schema_tables_guarded", status.schema_tables_guarded},
        {"drug_rules", status.drug_rules},
    });
  }
  return {};
}

constexpr std::string_view STATUS_SCHEMA = R"({
  "type": "object",
  "properties": {
    "air_gapped": {"type": "boolean"},
    "blackboard_artifacts": {"type": "integer", "minimum": 0,
      "description": "Artifacts posted on the blackboard in this session"},
    "legal_sections": {"type": "integer", "minimum": 0},
    "schema_tables_guarded": {"type": "integer", "minimum": 0},
    "drug_rules": {"type": "integer", "minimum": 0}
  },
  "required": ["air_gapped", "blackboard_artifacts", "legal_sections",
               "schema_tables_guarded", "drug_rules"]
})";

Result<void> run_sql(const CommandCall& call) {
  // A refused request is a line of the report, not a failure; to an MCP
  // client it is an error result.
  const Result<SqlSynthesis> synthesis =
      run_sql_report(call.hive, call.options.text("query"), call.out);
  if (call.tool == nullptr) return {};
  if (!synthesis) {
    call.tool->structured = json_text(
        {{"blocked", true}, {"violation", synthesis.error().message()}});
    call.tool->is_error = true;
    return {};
  }
  call.tool->structured = json_text({
      {"blocked", false},
      {"statement", synthesis->statement},
      {"tables_referenced", synthesis->tables_referenced},
      {"read_only_verified", synthesis->read_only_verified},
      {"dialect", to_string(synthesis->dialect)},
  });
  return {};
}

constexpr std::string_view SQL_SCHEMA = R"({
  "type": "object",
  "properties": {
    "blocked": {"type": "boolean",
      "description": "True when the destructive SQL guard refused the request"},
    "violation": {"type": "string",
      "description": "The guard's reason, when the request was refused"},
    "statement": {"type": "string",
      "description": "The read-only SQL statement"},
    "tables_referenced": {"type": "array", "items": {"type": "string"}},
    "read_only_verified": {"type": "boolean"},
    "dialect": {"type": "string",
      "enum": ["PostgreSql", "Sqlite", "BigQuery", "ClickHouse"]}
  },
  "required": ["blocked"]
})";

Result<void> run_legal(const CommandCall& call) {
  const LegalTriage triage =
      run_legal_report(call.hive, call.options.text("narrative"), call.out);
  if (call.tool == nullptr) return {};
  ordered_json statutes = ordered_json::array();
  for (const BnsStatute& statute : triage.matched_statutes) {
    statutes.push_back({
        {"bns_section", statute.bns_section},
        {"ipc_section", statute.ipc_section},
        {"title", statute.title},
        {"keywords", statute.keywords},
        {"max_penalty_years", statute.max_penalty_years},
        {"classification", to_string(statute.classification)},
        {"bail_status", to_string(statute.bail_status)},
    });
  }
  call.tool->structured = json_text({
      {"matched_statutes", std::move(statutes)},
      {"audit_hash", triage.audit_hash},
      {"attorney_privilege", triage.attorney_privilege},
  });
  return {};
}

constexpr std::string_view LEGAL_SCHEMA = R"({
  "type": "object",
  "properties": {
    "matched_statutes": {
      "type": "array",
      "description": "The statutes the narrative touches, in catalogue order",
      "items": {
        "type": "object",
        "properties": {
          "bns_section": {"type": "string"},
          "ipc_section": {"type": "string"},
          "title": {"type": "string"},
          "keywords": {"type": "array", "items": {"type": "string"}},
          "max_penalty_years": {"type": "integer", "minimum": 0},
          "classification": {"type": "string",
                             "enum": ["Cognizable", "NonCognizable"]},
          "bail_status": {"type": "string",
                          "enum": ["Bailable", "NonBailable"]}
        },
        "required": ["bns_section", "ipc_section", "title", "keywords",
                     "max_penalty_years", "classification", "bail_status"]
      }
    },
    "audit_hash": {"type": "string", "pattern": "^[0-9a-f]{64}$",
      "description": "SHA-256 of the narrative and the matched sections"},
    "attorney_privilege": {"type": "boolean"}
  },
  "required": ["matched_statutes", "audit_hash", "attorney_privilege"]
})";

Result<void> run_medical(const CommandCall& call) {
  const SoapNote note =
      run_medical_report(call.hive, call.options.text("complaint"), call.out);
  if (call.tool == nullptr) return {};
  ordered_json assessment = ordered_json::array();
  for (const Diagnosis& diagnosis : note.assessment) {
    assessment.push_back({
        {"name", diagnosis.name},
        {"icd10_code", diagnosis.icd10_code},
        {"confidence", shortest(diagnosis.confidence)},
    });
  }
  call.tool->structured = json_text({
      {"subjective", note.subjective},
      {"objective", note.objective},
      {"assessment", std::move(assessment)},
      {"warnings", note.warnings},
  });
  return {};
}

constexpr std::string_view MEDICAL_SCHEMA = R"({
  "type": "object",
  "properties": {
    "subjective": {"type": "string"},
    "objective": {"type": "string"},
    "assessment": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "name": {"type": "string"},
          "icd10_code": {"type": "string"},
          "confidence": {"type": "number", "minimum": 0, "maximum": 1}
        },
        "required": ["name", "icd10_code", "confidence"]
      }
    },
    "warnings": {"type": "array", "items": {"type": "string"},
      "description": "Allergy conflicts, then drug-drug interactions"}
  },
  "required": ["subjective", "objective", "assessment", "warnings"]
})";

Result<void> run_consensus(const CommandCall& call) {
  const Result<ConsensusOutcome> outcome =
      run_consensus_report(call.hive, call.options.text("proposal"), call.out);
  if (!outcome) return tl::unexpected(outcome.error());
  if (call.tool != nullptr) {
    call.tool->structured = json_text({
        {"artifact_id", outcome->artifact_id},
        {"votes", names(outcome->last_vote.votes)},
        {"quorum_ratio", shortest(outcome->last_vote.quorum_ratio)},
        {"approved", outcome->last_vote.approved},
    });
  }
  return {};
}

constexpr std::string_view CONSENSUS_SCHEMA = R"({
  "type": "object",
  "properties": {
    "artifact_id": {"type": "string", "pattern": "^art_[1-9][0-9]*$",
      "description": "The posted artifact; art_1 for a session's first"},
    "votes": {"type": "array", "items": {"type": "string",
      "enum": ["Planner", "Researcher", "Coder", "Critic"]}},
    "quorum_ratio": {"type": "number", "minimum": 0},
    "approved": {"type": "boolean"}
  },
  "required": ["artifact_id", "votes", "quorum_ratio", "approved"]
})";

Result<void> run_demo(const CommandCall& call) {
  return run_demo_report(call.hive, call.out);
}

Result<void> run_mcp(const CommandCall& call) {
  if (!call.options.given("serve")) return run_mcp_reply(call.out);
  if (call.streams == nullptr) return fail("no standard streams to serve on");
  McpSession session(call.hive, command_table());
  return serve_mcp(session, *call.streams);
}

// Options. The four text options carry no help of their own: help shows
// them with their value names and defaults.

constexpr OptionSpec SQL_OPTIONS[] = {{
    .short_name = 'q',
    .long_name = "query",
    .value_name = "QUERY",
    .default_value = "show all customers",
    .tool_description =
        "The request in plain language, e.g. \"top 10 customers by "
        "total_spend\"",
}};

constexpr OptionSpec LEGAL_OPTIONS[] = {{
    .short_name = 'n',
    .long_name = "narrative",
    .value_name = "NARRATIVE",
    .default_value =
        "The builder cheated the buyers by forging the occupancy certificate.",
    .tool_description = "The case narrative, in English",
}};

constexpr OptionSpec MEDICAL_OPTIONS[] = {{
    .short_name = 'c',
    .long_name = "complaint",
    .value_name = "COMPLAINT",
    .default_value = "Severe chest tightness radiating to left arm",
    .tool_description = "The patient's chief complaint",
}};

constexpr OptionSpec CONSENSUS_OPTIONS[] = {{
    .short_name = 'p',
    .long_name = "proposal",
    .value_name = "PROPOSAL",
    .default_value = "Deploy air-gapped sovereign node to military base",
    .tool_description = "The proposal the agents vote on",
}};

constexpr OptionSpec MCP_OPTIONS[] = {{
    .long_name = "serve",
    .kind = OptionKind::Flag,
    .help = "Serve the Model Context Protocol on standard input and output "
            "until the input ends",
    .tool_argument = false,
}};

constexpr std::array COMMANDS = {
    Command{
        .name = "status",
        .help = "Display the studio's real-time air-gapped status and active "
                "specialists",
        .handler = run_status,
        .tool_output_schema = STATUS_SCHEMA,
    },
    Command{
        .name = "sql",
        .help = "Convert plain natural language into production SQL with "
                "destructive query shield",
        .options = SQL_OPTIONS,
        .handler = run_sql,
        .tool_output_schema = SQL_SCHEMA,
    },
    Command{
        .name = "legal",
        .help = "Triage an Indian legal case narrative with IPC to BNS 2023 "
                "mapping and bail status",
        .options = LEGAL_OPTIONS,
        .handler = run_legal,
        .tool_output_schema = LEGAL_SCHEMA,
    },
    Command{
        .name = "medical",
        .help = "Generate a structured clinical SOAP note and detect "
                "dangerous drug-drug interactions",
        .options = MEDICAL_OPTIONS,
        .handler = run_medical,
        .tool_output_schema = MEDICAL_SCHEMA,
    },
    Command{
        .name = "consensus",
        .help = "Run multi-agent blackboard consensus between Architect, "
                "Security, and Domain agents",
        .options = CONSENSUS_OPTIONS,
        .handler = run_consensus,
        .tool_output_schema = CONSENSUS_SCHEMA,
    },
    Command{
        .name = "demo",
        .help = "Run comprehensive human-verifiable demonstration of all 14 "
                "domain sub-engines",
        .handler = run_demo,
        .runs_by_default = true,
    },
    Command{
        .name = "mcp",
        .help = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
        .options = MCP_OPTIONS,
        .handler = run_mcp,
    },
};

}  // namespace

std::span<const Command> command_table() { return COMMANDS; }

}  // namespace quorvane
