// The clinical radar on arbitrary inputs. The input is read as lines: the
// complaint, then the allergies and then the medications, each list split on
// '|', then one vital per line as "label:value". The note echoes the
// complaint, its assessment is never empty, its warnings are the allergy
// conflicts and then the interactions, and there are no more of them than
// medication-allergy pairs plus medication pairs.
#include <string>
#include <vector>

#include "engine/hive/reasoning_hive.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

// Long lists only make the run slower, not the code paths different.
constexpr size_t MAX_LIST_LENGTH = 16;

std::vector<std::string> list_of(std::string_view line) {
  std::vector<std::string> items;
  if (line.empty()) return items;
  for (const std::string_view item : quorvane::fuzz::split(line, '|')) {
    if (items.size() == MAX_LIST_LENGTH) break;
    items.emplace_back(item);
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  static const ReasoningHive hive;
  const std::vector<std::string_view> lines =
      fuzz::split(fuzz::as_text(data, size), '\n');
  const std::string_view complaint = lines[0];
  const std::vector<std::string> allergies =
      list_of(lines.size() > 1 ? lines[1] : "");
  const std::vector<std::string> medications =
      list_of(lines.size() > 2 ? lines[2] : "");
  std::vector<Vital> vitals;
  for (size_t i = 3; i < lines.size() && vitals.size() < MAX_LIST_LENGTH; ++i) {
    const size_t colon = lines[i].find(':');
    vitals.push_back({std::string(lines[i].substr(0, colon)),
                      colon == std::string_view::npos
                          ? std::string()
                          : std::string(lines[i].substr(colon + 1))});
  }

  const SoapNote note =
      hive.generate_soap_note(complaint, vitals, allergies, medications);
  FUZZ_CHECK(note.subjective == complaint);
  FUZZ_CHECK(!note.assessment.empty());
  for (const Diagnosis& diagnosis : note.assessment) {
    FUZZ_CHECK(diagnosis.icd10_code != "Z00.00" || note.assessment.size() == 1);
    FUZZ_CHECK(diagnosis.confidence > 0.0F && diagnosis.confidence <= 1.0F);
  }
  FUZZ_CHECK(note.assessment.size() <=
             hive.clinical_rules().symptom_diagnoses.size());
  // Every vital adds at least its ": ".
  FUZZ_CHECK(vitals.empty() == note.objective.empty());

  const size_t count = medications.size();
  const size_t pairs = count < 2 ? 0 : count * (count - 1) / 2;
  FUZZ_CHECK(note.warnings.size() <=
             medications.size() * allergies.size() + pairs);
  bool in_interactions = false;
  for (const std::string& warning : note.warnings) {
    if (warning.starts_with("DRUG INTERACTION WARNING between ")) {
      in_interactions = true;
    } else {
      FUZZ_CHECK(!in_interactions);
      FUZZ_CHECK(warning.starts_with("CRITICAL ALLERGY CONFLICT: "));
    }
  }
  return 0;
}
