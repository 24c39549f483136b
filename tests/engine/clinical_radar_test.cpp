/*
 * Checks the notes that ReasoningHive builds from a complaint, vital signs, allergies and
 * medications. The complaint is matched against symptom phrases to give the assessment, the vitals
 * are joined into the objective text, and the last two lists are compared to give the warnings.
 * Each part depends on its own input, so the tests leave the others empty.
 */
#include "engine/hive/clinical_radar.hpp"

#include <gtest/gtest.h>

#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

constexpr const char* BLEEDING =
    "Severe bleeding risk: Synergistic anticoagulant effect";

TEST(ClinicalRadar, AssessesByPhraseWithFallback) {
  const ReasoningHive hive;
  const SoapNote chest =
      hive.generate_soap_note("CHEST PAIN at rest", {}, {}, {});
  ASSERT_EQ(chest.assessment.size(), 1U);
  EXPECT_EQ(chest.assessment[0].name, "Angina Pectoris / CAD");
  EXPECT_EQ(chest.assessment[0].icd10_code, "I20.9");
  EXPECT_EQ(chest.assessment[0].confidence, 0.92F);

  // Each matching phrase adds its own diagnosis, so a complaint that names two conditions gives
  // two entries; the general evaluation appears only when nothing matches.
  const SoapNote two = hive.generate_soap_note(
      "fever and cough with high blood sugar", {}, {}, {});
  EXPECT_EQ(two.assessment.size(), 2U);

  const SoapNote none = hive.generate_soap_note("", {}, {}, {});
  ASSERT_EQ(none.assessment.size(), 1U);
  EXPECT_EQ(none.assessment[0].name, "General Medical Evaluation");
  EXPECT_EQ(none.assessment[0].icd10_code, "Z00.00");
  EXPECT_EQ(none.assessment[0].confidence, 0.80F);
  EXPECT_TRUE(none.warnings.empty());
  EXPECT_EQ(none.objective, "");
}

TEST(ClinicalRadar, JoinsVitalsInOrder) {
  const ReasoningHive hive;
  EXPECT_EQ(hive.generate_soap_note("", {{"HR", "82 bpm"}}, {}, {}).objective,
            "HR: 82 bpm");
  EXPECT_EQ(
      hive.generate_soap_note(
              "", {{"BP", "135/88 mmHg"}, {"HR", "82 bpm"}, {"SpO2", "98%"}},
              {}, {})
          .objective,
      "BP: 135/88 mmHg, HR: 82 bpm, SpO2: 98%");
}

// An allergy conflicts when its text occurs inside a drug name, ignoring case: "RIN" is found in
// both Warfarin and Aspirin. An interaction needs two whole names, in either order, and the
// warning repeats them in the order and spelling of the medication list. The outer loop of the
// allergy check runs over the drugs: with allergies nitro and Sil, the Sildenafil conflict still
// comes first because that drug is listed first.
TEST(ClinicalRadar, WarnsOfAllergiesThenInteractionsInInputOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> allergies, medications, warnings;
  };
  const Case cases[] = {
      {"reversed pair",
       {},
       {"Aspirin", "Warfarin"},
       {std::string("DRUG INTERACTION WARNING between Aspirin and Warfarin: ") +
        BLEEDING}},
      {"ASCII case ignored",
       {},
       {"WARFARIN", "aspirin"},
       {std::string("DRUG INTERACTION WARNING between WARFARIN and aspirin: ") +
        BLEEDING}},
      {"whole names only", {}, {"Warfarin 5mg", "Aspirin"}, {}},
      {"contrast dye",
       {},
       {"contrast DYE", "Metformin"},
       {"DRUG INTERACTION WARNING between contrast DYE and Metformin: Lactic "
        "acidosis risk: Withhold metformin prior to iodinated contrast"}},
      {"allergy conflicts with both, then the interaction",
       {"RIN"},
       {"Warfarin", "Aspirin"},
       {"CRITICAL ALLERGY CONFLICT: Patient is allergic to 'RIN' but "
        "prescribed 'Warfarin'",
        "CRITICAL ALLERGY CONFLICT: Patient is allergic to 'RIN' but "
        "prescribed 'Aspirin'",
        std::string("DRUG INTERACTION WARNING between Warfarin and Aspirin: ") +
            BLEEDING}},
      {"empty allergy conflicts with everything",
       {""},
       {"Sildenafil"},
       {"CRITICAL ALLERGY CONFLICT: Patient is allergic to '' but prescribed "
        "'Sildenafil'"}},
      {"allergies in order within each drug, several pairs",
       {"nitro", "Sil"},
       {"Sildenafil", "Nitroglycerin", "Spironolactone", "ACE Inhibitor"},
       {"CRITICAL ALLERGY CONFLICT: Patient is allergic to 'Sil' but "
        "prescribed 'Sildenafil'",
        "CRITICAL ALLERGY CONFLICT: Patient is allergic to 'nitro' but "
        "prescribed 'Nitroglycerin'",
        "DRUG INTERACTION WARNING between Sildenafil and Nitroglycerin: Fatal "
        "hypotension risk: Absolute contraindication",
        "DRUG INTERACTION WARNING between Spironolactone and ACE Inhibitor: "
        "Hyperkalemia risk: Monitor serum potassium closely"}},
      {"sulfa conflicts with neither", {"Sulfa"}, {"Warfarin"}, {}},
  };
  // One hive serves all the cases, so a warning left over from an earlier note would show up in a
  // later list. The lists are compared whole, which makes order and count part of the check.
  const ReasoningHive hive;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        hive.generate_soap_note("", {}, c.allergies, c.medications).warnings,
        c.warnings);
  }
}

}  // namespace
}  // namespace quorvane
