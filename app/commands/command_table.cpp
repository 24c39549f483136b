#include "app/commands/command_table.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/commands.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/mcp_server.hpp"
#include "app/mcp/tool_result.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// A 32-bit fraction as the JSON number that prints like it: 0.8F becomes
// 0.8, not the 0.800000011920929 of its exact value.
double shortest(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double number = 0;
  std::from_chars(text, written.ptr, number);
  return number;
}

// Handlers: each takes its option values from the call, runs its report and
// turns the report's result into the command's outcome and, for a tool
// call, the structured result its output schema describes.

Result<void> run_status(const CommandCall& call) {
  const HiveStatus status = run_status_report(call.hive, call.out);
  if (call.tool != nullptr) {
    JsonBuilder json;
    json.begin_object();
    json.field("air_gapped", status.air_gapped);
    json.field("blackboard_artifacts", status.blackboard_artifacts);
    json.field("legal_sections", status.legal_sections);
    json.field("schema_tables_guarded", status.schema_tables_guarded);
    json.field("drug_rules", status.drug_rules);
    call.tool->structured = std::move(json.end_object()).text();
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

// A whole number the grammar has already checked.
uint64_t whole_number(std::string_view text) {
  uint64_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// The structured result of an sql tool call: the synthesis the report
// shows, or the guard's refusal, which is an error result.
void describe_sql(const Result<SqlSynthesis>& synthesis,
                  const std::optional<std::string>& database,
                  ToolResult& tool) {
  JsonBuilder json;
  json.begin_object();
  if (!synthesis) {
    json.field("blocked", true);
    json.field("violation", synthesis.error().message());
    tool.structured = std::move(json.end_object()).text();
    tool.is_error = true;
    return;
  }
  json.field("blocked", false);
  json.field("statement", synthesis->statement);
  json.key("tables_referenced").strings(synthesis->tables_referenced);
  json.field("read_only_verified", synthesis->read_only_verified);
  json.field("dialect", to_string(synthesis->dialect));
  if (synthesis->unjoined_table) {
    json.field("unjoined_table", *synthesis->unjoined_table);
  }
  if (synthesis->filter_not_applied) json.field("filter_not_applied", true);
  if (database) {
    json.field("database", *database);
    json.key("reading").begin_array();
    for (const ReadingPart& part : synthesis->reading) {
      json.begin_object();
      json.field("role", to_string(part.role));
      json.field("sql", part.sql);
      json.field("words", part.words);
      json.end_object();
    }
    json.end_array();
    json.key("unread_words").strings(synthesis->unread_words);
  }
  tool.structured = std::move(json.end_object()).text();
}

Result<void> run_sql(const CommandCall& call) {
  const OptionValues& values = call.options;
  SqlOptions options;
  options.query = values.text("query");
  if (values.given("database")) options.database = values.text("database");
  options.execute = values.given("execute");
  if (values.given("format")) options.format = values.text("format");
  if (values.given("max-rows")) {
    options.max_rows = whole_number(values.text("max-rows"));
  }
  if (values.given("timeout")) {
    options.timeout_seconds = whole_number(values.text("timeout"));
  }
  std::optional<Result<SqlSynthesis>> shown;
  Result<void> ran =
      run_sql_command(call.hive, options, call.environment, call.out, &shown);
  if (ran && call.tool != nullptr && shown) {
    describe_sql(*shown, options.database, *call.tool);
  }
  return ran;
}

std::string check_row_count(std::string_view value) {
  return value.starts_with('-') ? "must be 0 or more: " + std::string(value)
                                : std::string();
}

// Up to about 31 years: a deadline that far ahead still fits the clock.
std::string check_seconds(std::string_view value) {
  const uint64_t seconds = value.starts_with('-') ? 0 : whole_number(value);
  return seconds >= 1 && seconds <= 1'000'000'000
             ? std::string()
             : "must be from 1 to 1000000000: " + std::string(value);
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
      "enum": ["PostgreSql", "Sqlite", "BigQuery", "ClickHouse"]},
    "unjoined_table": {"type": "string",
      "description": "A table no foreign key path links with the others; the statement leaves it out"},
    "filter_not_applied": {"type": "boolean",
      "description": "True when \"active\" was asked for but no table has a status column"},
    "database": {"type": "string",
      "description": "The SQLite database whose schema the statement is for; the rows, when executed, are in the text"},
    "reading": {"type": "array",
      "description": "How the question was read over the database: each part of the statement and the words it came from",
      "items": {"type": "object",
        "properties": {
          "role": {"type": "string",
            "enum": ["Table", "Column", "Condition", "Grouping", "Ordering", "Limit", "Combination"]},
          "sql": {"type": "string"},
          "words": {"type": "string",
            "description": "The words of the question; empty when the part is implied"}
        },
        "required": ["role", "sql", "words"]}},
    "unread_words": {"type": "array", "items": {"type": "string"},
      "description": "Words of the question that were not understood"}
  },
  "required": ["blocked"]
})";

Result<void> run_legal(const CommandCall& call) {
  const LegalTriage triage =
      run_legal_report(call.hive, call.options.text("narrative"), call.out);
  if (call.tool == nullptr) return {};
  JsonBuilder json;
  json.begin_object().key("matched_statutes").begin_array();
  for (const BnsStatute& statute : triage.matched_statutes) {
    json.begin_object();
    json.field("bns_section", statute.bns_section);
    json.field("ipc_section", statute.ipc_section);
    json.field("title", statute.title);
    json.key("keywords").strings(statute.keywords);
    json.field("max_penalty_years", statute.max_penalty_years);
    json.field("classification", to_string(statute.classification));
    json.field("bail_status", to_string(statute.bail_status));
    json.end_object();
  }
  json.end_array();
  json.field("audit_hash", triage.audit_hash);
  json.field("attorney_privilege", triage.attorney_privilege);
  call.tool->structured = std::move(json.end_object()).text();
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
  JsonBuilder json;
  json.begin_object();
  json.field("subjective", note.subjective);
  json.field("objective", note.objective);
  json.key("assessment").begin_array();
  for (const Diagnosis& diagnosis : note.assessment) {
    json.begin_object();
    json.field("name", diagnosis.name);
    json.field("icd10_code", diagnosis.icd10_code);
    json.field("confidence", shortest(diagnosis.confidence));
    json.end_object();
  }
  json.end_array();
  json.key("warnings").strings(note.warnings);
  call.tool->structured = std::move(json.end_object()).text();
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
    JsonBuilder json;
    json.begin_object();
    json.field("artifact_id", outcome->artifact_id);
    json.key("votes").begin_array();
    for (const AgentRole role : outcome->last_vote.votes) {
      json.value(to_string(role));
    }
    json.end_array();
    json.field("quorum_ratio", shortest(outcome->last_vote.quorum_ratio));
    json.field("approved", outcome->last_vote.approved);
    call.tool->structured = std::move(json.end_object()).text();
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
  const ByteStreams* streams = call.environment.streams;
  if (streams == nullptr) return fail("no standard streams to serve on");
  McpSession session(call.hive, command_table());
  return serve_mcp(session, *streams);
}

// Options. The four text options carry no help of their own: help shows
// them with their value names and defaults.

// The sql options after the first are for the user's own database; each
// needs --database, and those after --execute need --execute too (the
// handler says so).
constexpr OptionSpec SQL_OPTIONS[] = {
    {
        .short_name = 'q',
        .long_name = "query",
        .value_name = "QUERY",
        .default_value = "show all customers",
        .tool_description =
            "The request in plain language, e.g. \"top 10 customers by "
            "total_spend\"",
    },
    {
        .long_name = "database",
        .value_name = "FILE",
        .help = "Answer over the schema of this SQLite database (read-only)",
        .tool_description =
            "Path of a SQLite database whose schema the statement is written "
            "for; opened read-only",
    },
    {
        .long_name = "execute",
        .kind = OptionKind::Flag,
        .help = "Run the statement on --database and print its rows",
        .tool_description = "Run the statement on the database and return its "
                            "rows (needs database)",
    },
    {
        .long_name = "format",
        .value_name = "FORMAT",
        .default_value = "table",
        .help = "Rows as table, csv or json; csv and json alone on standard "
                "output",
        .tool_description = "How the rows are written: table, csv or json",
    },
    {
        .long_name = "max-rows",
        .value_name = "N",
        .default_value = "1000",
        .kind = OptionKind::Integer,
        .help = "Print at most N rows, then say how many more there were",
        .check = check_row_count,
        .tool_description = "At most this many rows are returned",
    },
    {
        .long_name = "timeout",
        .value_name = "SECONDS",
        .default_value = "30",
        .kind = OptionKind::Integer,
        .help = "Interrupt the statement after SECONDS",
        .check = check_seconds,
        .tool_description = "The statement is interrupted after this many "
                            "seconds",
    },
};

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
