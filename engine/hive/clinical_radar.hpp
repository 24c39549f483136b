// The clinical radar's tables and the SOAP note it writes. The note itself is
// ReasoningHive::generate_soap_note.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

struct SymptomDiagnosis {
  std::string phrase;  // lower case
  std::string name;
  std::string icd10_code;
};

struct DrugInteraction {
  std::string drug_a;
  std::string drug_b;
  std::string risk;
};

struct ClinicalRules {
  // Kept in a fixed order, so several matching diagnoses list the same way in
  // every run.
  std::vector<SymptomDiagnosis> symptom_diagnoses;
  std::vector<DrugInteraction> interactions;
};

// The five symptom phrases and four interaction pairs.
ClinicalRules build_clinical_rules();

struct Vital {
  std::string label;
  std::string value;
};

struct Diagnosis {
  std::string name;
  std::string icd10_code;
  float confidence = 0.0F;  // a fraction
};

struct SoapNote {
  std::string subjective;
  std::string objective;
  std::vector<Diagnosis> assessment;  // never empty
  std::vector<std::string> warnings;  // allergy conflicts, then interactions
};

}  // namespace quorvane
