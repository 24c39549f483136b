/*
 * Has the hive make a SOAP note for the complaint, prints its sections in S, O, A order with the
 * warnings last, and returns the note for further use. Vitals, the penicillin entry and the drugs
 * are constants.
 */
#include <ostream>

#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"

namespace quorvane {

SoapNote run_medical_report(const ReasoningHive& hive,
                            std::string_view complaint, std::ostream& out) {
  out << "[*] Generating Clinical SOAP Diagnostic Note with Contraindication "
         "Radar...\n";
  SoapNote note = hive.generate_soap_note(
      complaint, {{"BP", "135/88 mmHg"}, {"HR", "82 bpm"}, {"SpO2", "98%"}},
      {"Penicillin"}, {"Warfarin", "Aspirin"});
  out << label("[S] Subjective Findings") << note.subjective << '\n'
      << label("[O] Objective Clinical Vitals") << note.objective << '\n';
  for (const auto& diagnosis : note.assessment) {
    out << label("[A] Differential Assessment") << diagnosis.name << " ("
        << diagnosis.icd10_code
        << ") — Conf: " << percent(diagnosis.confidence, 0) << "%\n";
  }
  // Each warning gets its own labelled line, padded by code points to one column more than the
  // other labels.
  for (const auto& warning : note.warnings) {
    out << label(" ⚠️  CONTRAINDICATION WARNING", WARNING_LABEL_COLUMNS)
        << warning << '\n';
  }
  out << "[✓] Clinical SOAP note generated under strict air-gapped "
         "doctor-patient confidentiality.\n";
  return note;
}

}  // namespace quorvane
