/*
 * Holds the fixed symptom and drug interaction tables and writes a SOAP note from a complaint,
 * vitals, allergies and medications. The hive's constructor stores the tables once and note
 * generation only reads them, so calls share no changing state. Within a note, allergy conflicts
 * are pushed before interactions, which gives the warnings their promised order.
 */
#include "engine/hive/clinical_radar.hpp"

#include "common/text.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

constexpr float MATCH_CONFIDENCE = 0.92F;
constexpr float FALLBACK_CONFIDENCE = 0.80F;

}  // namespace

// Phrases must stay lower case, since they are searched for in a lowered complaint; drug names may
// keep capitals because their comparison ignores ASCII case.
ClinicalRules build_clinical_rules() {
  return {
      .symptom_diagnoses =
          {
              {"chest pain", "Angina Pectoris / CAD", "I20.9"},
              {"shortness of breath", "Dyspnea / Asthma exacerbation", "R06.0"},
              {"fever and cough",
               "Acute Upper Respiratory Infection / Bronchitis", "J06.9"},
              {"high blood sugar", "Type 2 Diabetes Mellitus", "E11.9"},
              {"elevated blood pressure", "Essential (Primary) Hypertension",
               "I10"},
          },
      .interactions =
          {
              {"Warfarin", "Aspirin",
               "Severe bleeding risk: Synergistic anticoagulant effect"},
              {"Metformin", "Contrast Dye",
               "Lactic acidosis risk: Withhold metformin prior to iodinated "
               "contrast"},
              {"Sildenafil", "Nitroglycerin",
               "Fatal hypotension risk: Absolute contraindication"},
              {"ACE Inhibitor", "Spironolactone",
               "Hyperkalemia risk: Monitor serum potassium closely"},
          },
  };
}

SoapNote ReasoningHive::generate_soap_note(
    std::string_view complaint, const std::vector<Vital>& vitals,
    const std::vector<std::string>& allergies,
    const std::vector<std::string>& medications) const {
  SoapNote note;
  note.subjective = std::string(complaint);

  const std::string lowered = to_lower(complaint);
  // No early exit: "Chest pain, shortness of breath" yields both I20.9 and R06.0, in table order.
  for (const auto& entry : clinical_rules_.symptom_diagnoses) {
    if (contains(lowered, entry.phrase)) {
      note.assessment.push_back(
          {entry.name, entry.icd10_code, MATCH_CONFIDENCE});
    }
  }
  // Keeps the assessment from ever being empty, at a lower confidence than a phrase match.
  if (note.assessment.empty()) {
    note.assessment.push_back(
        {"General Medical Evaluation", "Z00.00", FALLBACK_CONFIDENCE});
  }

  for (const auto& vital : vitals) {
    if (!note.objective.empty()) note.objective += ", ";
    note.objective += vital.label + ": " + vital.value;
  }

  for (const auto& drug : medications) {
    const std::string lowered_drug = to_lower(drug);
    for (const auto& allergy : allergies) {
      // The allergy is sought inside the drug name, not the reverse: "penicillin" flags
      // "Penicillin V".
      if (contains(lowered_drug, to_lower(allergy))) {
        note.warnings.push_back(
            "CRITICAL ALLERGY CONFLICT: Patient is allergic to '" + allergy +
            "' but prescribed '" + drug + "'");
      }
    }
  }

  for (size_t i = 0; i < medications.size(); ++i) {
    // Starting at i + 1 visits each pair of list positions once, so three medications give three
    // pairs and no drug meets its own entry.
    for (size_t j = i + 1; j < medications.size(); ++j) {
      const std::string& first = medications[i];
      const std::string& second = medications[j];
      for (const auto& rule : clinical_rules_.interactions) {
        // Either order may fire, because the patient's list need not follow the rule's: Aspirin
        // before Warfarin still matches.
        const bool fires = (equals_ignoring_ascii_case(first, rule.drug_a) &&
                            equals_ignoring_ascii_case(second, rule.drug_b)) ||
                           (equals_ignoring_ascii_case(first, rule.drug_b) &&
                            equals_ignoring_ascii_case(second, rule.drug_a));
        if (fires) {
          note.warnings.push_back("DRUG INTERACTION WARNING between " + first +
                                  " and " + second + ": " + rule.risk);
        }
      }
    }
  }
  return note;
}

}  // namespace quorvane
