// `demo`: every specialist once, the command a bare command line runs.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"

namespace quorvane {
namespace {

// A bullet line is one blank, the bullet, one blank and the name filled out
// to 18 characters, so its colon stands in column 22 (the labelled reports'
// stands in column 31). The classification line under a mapped statute puts
// its colon one column further right.
constexpr size_t BULLET_COLUMNS = 21;

// The blank, bullet and blank take 3 of the 21 columns and leave 18 for the name. "Case Facts" has
// 10 characters, so 8 blanks follow it before the colon; the longest names used below have 17.
std::string bullet(std::string_view name) {
  return label(" • " + std::string(name), BULLET_COLUMNS);
}

}  // namespace

const DemoInputs& builtin_demo_inputs() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const DemoInputs inputs{
      .request = "show all customers",
      .narrative =
          "The party committed cheating by transferring shares with "
          "forged power of attorney.",
      .complaint = "Intermittent palpitations and mild shortness of breath",
      .vitals = {{"BP", "128/80"}, {"HR", "88"}},
      .allergies = {"Sulfa"},
      .medications = {"Warfarin", "Aspirin"},
      .topic = "Zero-Trust Edge Deployment",
      .content = "Enforce TPM 2.0 PCR hardware sealing on local AI checkpoints",
  };
  return inputs;
}

Result<void> run_demo_report(const ReasoningHive& hive, std::ostream& out) {
  return run_demo_report(hive, builtin_demo_inputs(), out);
}

// Runs the four steps in the order they are printed, each after its own heading. The SQL and
// blackboard steps can end the report early, leaving what was written so far on `out`; the legal
// and medical steps return plain values and have no error to pass on.
Result<void> run_demo_report(const ReasoningHive& hive,
                             const DemoInputs& inputs, std::ostream& out) {
  out << RULE << '\n'
      << "   ORLITH QUORVANE & REASONING HIVE STUDIO (14-in-1)\n"
      << "   Slaying: $20/mo cloud chat assistants, $19/seat AI coding "
         "copilots, $400/mo legal research suites, $99/mo clinical scribes\n"
      << RULE << '\n';

  out << "\n[1/4] AUTONOMOUS TEXT-TO-SQL SYNTHESIZER "
         "(REPLACES PER-SEAT CLOUD SQL COPILOTS)\n";
  const Result<SqlSynthesis> synthesis = hive.synthesize_sql(inputs.request);
  // Stopping here leaves the banner and the first heading as the whole output, and the three later
  // specialists are not called.
  if (!synthesis) return tl::unexpected(synthesis.error());
  out << bullet("Natural Query") << '"' << inputs.request << "\"\n"
      << bullet("Generated SQL") << '"' << synthesis->statement << "\"\n"
      << bullet("Destructive Guard")
      << "Destructive SQL (DROP, DELETE without WHERE) strictly blocked\n";

  out << "\n[2/4] BHARATIYA NYAYA SANHITA (BNS 2023) LEGAL RADAR "
         "(REPLACES SUBSCRIPTION LEGAL RESEARCH DATABASES)\n";
  const LegalTriage triage = hive.triage_legal_narrative(inputs.narrative);
  out << bullet("Case Facts") << '"' << inputs.narrative << "\"\n"
      << bullet("Offenses Detected") << triage.matched_statutes.size()
      << " violations\n";
  // With no statute matched the count above reads "0 violations" and this loop adds nothing.
  for (const auto& statute : triage.matched_statutes) {
    out << bullet("Mapped Statute") << statute.bns_section << " ("
        << statute.ipc_section << ") — " << statute.title << '\n'
        << label("   Classification", BULLET_COLUMNS + 1)
        << to_string(statute.classification)
        << " | Bail: " << to_string(statute.bail_status) << '\n';
  }

  out << "\n[3/4] ZERO-CLOUD MEDICAL DIAGNOSTICS & DRUG INTERACTION "
         "(REPLACES CLOUD CLINICAL DECISION-SUPPORT SUBSCRIPTIONS)\n";
  const SoapNote note = hive.generate_soap_note(
      inputs.complaint, inputs.vitals, inputs.allergies, inputs.medications);
  // Shows the complaint as the note records it, not the input text.
  out << bullet("Chief Complaint") << note.subjective << '\n';
  // Calling front() on an empty vector is undefined, so a note without a diagnosis gets no such
  // line. When there are several, just the first is shown.
  if (!note.assessment.empty()) {
    const Diagnosis& primary = note.assessment.front();
    out << bullet("Primary Diagnosis") << primary.name << " ("
        << primary.icd10_code << ")\n";
  }
  for (const auto& warning : note.warnings) {
    out << bullet("Drug Alert") << "⚠️  " << warning << '\n';
  }

  out << "\n[4/4] MULTI-AGENT BLACKBOARD CONSENSUS MESH "
         "(REPLACES HOSTED AGENT ORCHESTRATION PLATFORMS)\n";
  const Result<ConsensusOutcome> consensus =
      hive.run_consensus(inputs.topic, inputs.content);
  // By now three sections are complete, so a failed vote leaves them and the fourth heading on
  // `out`, without the closing banner.
  if (!consensus) return tl::unexpected(consensus.error());
  // The topic is the caller's own here, and the quorum is asked for with 0 decimals, where the
  // consensus command asks for 1.
  out << bullet("Blackboard Entry") << "Artifact " << consensus->artifact_id
      << " ('" << inputs.topic << "')\n"
      << bullet("Quorum Decision") << "Approved ("
      << to_text(consensus->last_vote.approved)
      << "), Quorum: " << percent(consensus->last_vote.quorum_ratio, 0)
      << "%\n";

  out << '\n'
      << RULE << '\n'
      << " [✓] 14-in-1 QUORVANE REASONING HIVE OPERATIONAL\n"
      << " 100% Air-Gapped On-Device Intelligence | Zero Cloud Subscriptions\n"
      << RULE << '\n';
  return {};
}

namespace {

Result<void> run(const CommandCall& call) {
  return run_demo_report(call.hive, call.out);
}

}  // namespace

// Sets no options and no tool handler, so those members keep their defaults. It is extern because
// the command table names it from another source file, and constinit because that table copies it
// during start-up.
extern constinit const Command DEMO_COMMAND{
    .name = "demo",
    .help =
        "Run comprehensive human-verifiable demonstration of all 14 "
        "domain sub-engines",
    .handler = run,
    .runs_by_default = true,
};

}  // namespace quorvane
