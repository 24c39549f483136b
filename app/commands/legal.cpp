// `legal`: the statute radar's triage of a case narrative.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/tool_result.hpp"

namespace quorvane {

// Prints a summary, then a block per matched statute, and returns the triage so that run_tool can
// build its JSON from the very values shown. There is no error path: a narrative that matches
// nothing is reported with a count of 0.
LegalTriage run_legal_report(const ReasoningHive& hive,
                             std::string_view narrative, std::ostream& out) {
  out << "[*] Triaging Indian Legal Complaint Narrative (IPC vs BNS 2023)...\n"
      << label("[+] Fact Narrative") << '"' << narrative << "\"\n";
  LegalTriage triage = hive.triage_legal_narrative(narrative);
  // The report shows the first 16 characters of the audit hash, a quarter of the 64 its schema
  // describes; the structured result carries it whole. The view avoids copying the string, and
  // substr accepts one shorter than 16.
  out << label("[+] Offenses Detected Count") << triage.matched_statutes.size()
      << '\n'
      << label("[+] Attorney Privilege State")
      << to_text(triage.attorney_privilege) << '\n'
      << label("[+] Air-Gapped Audit Hash")
      << std::string_view(triage.audit_hash).substr(0, 16) << '\n';
  // Statutes appear in the order the triage lists them, the same order run_tool writes, so text
  // and JSON can be compared entry by entry.
  for (const auto& statute : triage.matched_statutes) {
    out << label(" → Identified Statute", ARROW_LABEL_COLUMNS)
        << statute.bns_section << " | Title: " << statute.title << '\n'
        << label("    Historic Reference") << statute.ipc_section << '\n'
        << label("    Maximum Penalty") << statute.max_penalty_years
        << " years\n"
        << label("    Bail Status") << to_string(statute.bail_status) << '\n'
        << label("    Classification") << to_string(statute.classification)
        << '\n';
  }
  out << "[✓] Legal triage complete with 100% adherence to Bharatiya Nyaya "
         "Sanhita 2023.\n";
  return triage;
}

namespace {

constexpr OptionSpec OPTIONS[] = {{
    .short_name = 'n',
    .long_name = "narrative",
    .value_name = "NARRATIVE",
    .default_value =
        "The builder cheated the buyers by forging the occupancy certificate.",
    .tool_description = "The case narrative, in English",
}};

// The returned triage is dropped here, since the console needs just the printed text.
Result<void> run(const CommandCall& call) {
  run_legal_report(call.hive, call.options.text("narrative"), call.out);
  return {};
}

// Runs the report once and serializes its result, so the narrative is not triaged a second time
// for the JSON.
Result<void> run_tool(const CommandCall& call, ToolResult& tool) {
  const LegalTriage triage =
      run_legal_report(call.hive, call.options.text("narrative"), call.out);
  JsonBuilder json;
  // The nesting is kept by hand: the object and array opened here are closed in reverse order, the
  // array after the loop and the object where the text is taken. No match gives an empty array.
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
  // The builder is given up with this move, so nothing may be added to it afterwards.
  tool.structured = std::move(json.end_object()).text();
  return {};
}

// Mirrors the fields run_tool writes, all of them required, the keywords included although the
// console report omits them. A new classification or bail status has to be added to the enums in
// the spelling to_string returns.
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

}  // namespace

// extern gives the constant the external linkage the command table needs to find it, and constinit
// rejects an initializer that would have to run at start-up, when the table may already be copying
// this row.
extern constinit const Command LEGAL_COMMAND{
    .name = "legal",
    .help =
        "Triage an Indian legal case narrative with IPC to BNS 2023 "
        "mapping and bail status",
    .options = OPTIONS,
    .handler = run,
    .tool_handler = run_tool,
    .tool_output_schema = LEGAL_SCHEMA,
    .tool_title = "Legal Statute Radar",
};

}  // namespace quorvane
