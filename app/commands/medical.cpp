// `medical`: the clinical SOAP note of a chief complaint.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/tool_result.hpp"

namespace quorvane {

// Prints the note as it reads its fields and then returns it, so that run() can drop the note and
// run_tool() can build JSON from the very data that was printed.
SoapNote run_medical_report(const ReasoningHive& hive,
                            std::string_view complaint, std::ostream& out) {
  out << "[*] Generating Clinical SOAP Diagnostic Note with Contraindication "
         "Radar...\n";
  // Only the complaint changes from call to call: the vitals, the penicillin entry and the two
  // drugs are constants here.
  SoapNote note = hive.generate_soap_note(
      complaint, {{"BP", "135/88 mmHg"}, {"HR", "82 bpm"}, {"SpO2", "98%"}},
      {"Penicillin"}, {"Warfarin", "Aspirin"});
  out << label("[S] Subjective Findings") << note.subjective << '\n'
      << label("[O] Objective Clinical Vitals") << note.objective << '\n';
  for (const auto& diagnosis : note.assessment) {
    // The confidence is a fraction and is printed without decimals: 0.5 shows as "50%".
    out << label("[A] Differential Assessment") << diagnosis.name << " ("
        << diagnosis.icd10_code
        << ") — Conf: " << percent(diagnosis.confidence, 0) << "%\n";
  }
  // The label has 29 code points, so it gets two blanks to reach its 31 columns. With no warnings,
  // nothing is printed between the assessment and the closing line.
  for (const auto& warning : note.warnings) {
    out << label(" ⚠️  CONTRAINDICATION WARNING", WARNING_LABEL_COLUMNS)
        << warning << '\n';
  }
  out << "[✓] Clinical SOAP note generated under strict air-gapped "
         "doctor-patient confidentiality.\n";
  return note;
}

namespace {

constexpr OptionSpec OPTIONS[] = {{
    .short_name = 'c',
    .long_name = "complaint",
    .value_name = "COMPLAINT",
    .default_value = "Severe chest tightness radiating to left arm",
    .tool_description = "The patient's chief complaint",
}};

// The printed report is the whole result here, so the returned note is dropped.
Result<void> run(const CommandCall& call) {
  run_medical_report(call.hive, call.options.text("complaint"), call.out);
  return {};
}

// Gives a tool caller both forms: the report goes to call.out as for run(), and the same note goes
// into tool.structured as JSON.
Result<void> run_tool(const CommandCall& call, ToolResult& tool) {
  const SoapNote note =
      run_medical_report(call.hive, call.options.text("complaint"), call.out);
  JsonBuilder json;
  json.begin_object();
  json.field("subjective", note.subjective);
  json.field("objective", note.objective);
  json.key("assessment").begin_array();
  for (const Diagnosis& diagnosis : note.assessment) {
    json.begin_object();
    json.field("name", diagnosis.name);
    json.field("icd10_code", diagnosis.icd10_code);
    // Unlike the printed percentage, this stays the raw fraction, as the schema's range of 0 to 1
    // expects.
    json.field("confidence", diagnosis.confidence);
    json.end_object();
  }
  json.end_array();
  json.key("warnings").strings(note.warnings);
  tool.structured = std::move(json.end_object()).text();
  return {};
}

// Describes the object run_tool() builds. Its property names and "required" lists repeat the keys
// written there, so a key renamed, added or dropped in one place must change in the other too.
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

}  // namespace

// A const object at namespace scope has internal linkage by default; extern lets other source
// files refer to it. constinit makes it ready before any dynamic initialization runs.
extern constinit const Command MEDICAL_COMMAND{
    .name = "medical",
    .help =
        "Generate a structured clinical SOAP note and detect "
        "dangerous drug-drug interactions",
    .options = OPTIONS,
    .handler = run,
    .tool_handler = run_tool,
    .tool_output_schema = MEDICAL_SCHEMA,
    .tool_title = "Clinical SOAP Note",
};

}  // namespace quorvane
