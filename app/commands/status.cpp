// `status`: the hive's summary.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/tool_result.hpp"

namespace quorvane {

// Returns the very status it printed, so a caller that needs the figures, as run_tool does, cannot
// disagree with the text.
HiveStatus run_status_report(const ReasoningHive& hive, std::ostream& out) {
  out << RULE << '\n'
      << "   QUORVANE DESKTOP STUDIO & REASONING HIVE — STATUS   \n"
      << RULE << '\n';
  // Read once; a second call for the return value could give other counts than those printed.
  const HiveStatus status = hive.status();
  out << label("[+] Air-Gapped Status") << to_text(status.air_gapped)
      << " (Zero External Telemetry)\n"
      << label("[+] Multi-Agent Blackboard") << status.blackboard_artifacts
      << " artifacts posted\n"
      << label("[+] BNS 2023 Legal Statutes") << status.legal_sections
      << " active sections indexed\n"
      << label("[+] Text-to-SQL Schema Tables") << status.schema_tables_guarded
      << " tables guarded\n"
      << label("[+] Medical Drug Rules") << status.drug_rules
      << " interaction pairs loaded\n"
      << RULE << '\n';
  return status;
}

namespace {

// The printed text is the whole result here, so the returned status is dropped.
Result<void> run(const CommandCall& call) {
  run_status_report(call.hive, call.out);
  return {};
}

// Writes the same text as `run`, then gives the same figures as JSON in `tool.structured`.
Result<void> run_tool(const CommandCall& call, ToolResult& tool) {
  const HiveStatus status = run_status_report(call.hive, call.out);
  JsonBuilder json;
  json.begin_object();
  // These keys and their types must match STATUS_SCHEMA below, which requires all five; a new
  // field has to be added in both places.
  json.field("air_gapped", status.air_gapped);
  json.field("blackboard_artifacts", status.blackboard_artifacts);
  json.field("legal_sections", status.legal_sections);
  json.field("schema_tables_guarded", status.schema_tables_guarded);
  json.field("drug_rules", status.drug_rules);
  // The builder is moved from here, so `json` must not be used afterwards.
  tool.structured = std::move(json.end_object()).text();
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

}  // namespace

// A const object at namespace scope has internal linkage by default; `extern` lets other source
// files refer to this one. `constinit` makes the compiler reject an initializer that would need to
// run at startup, so code running before main can already read it.
extern constinit const Command STATUS_COMMAND{
    .name = "status",
    .help =
        "Display the studio's real-time air-gapped status and active "
        "specialists",
    .handler = run,
    .tool_handler = run_tool,
    .tool_output_schema = STATUS_SCHEMA,
    .tool_title = "Hive Status",
};

}  // namespace quorvane
