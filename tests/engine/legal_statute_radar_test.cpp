/*
 * Checks how ReasoningHive triages a legal narrative: it lowers the text, collects the statutes
 * whose keywords occur in it, and seals the result with a SHA-256 audit hash. Matching uses the
 * lowered text but the hash uses the narrative as received, so letter case changes the hash and
 * not the matches.
 */
#include "engine/hive/legal_statute_radar.hpp"

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

std::vector<std::string> sections(const LegalTriage& triage) {
  std::vector<std::string> found;
  for (const auto& statute : triage.matched_statutes) {
    found.push_back(statute.bns_section);
  }
  return found;
}

TEST(LegalRadar, MatchesKeywordsAsSubstringsOfTheLoweredNarrative) {
  struct Case {
    std::string narrative;
    std::vector<std::string> sections;
  };
  // Sections come out in a fixed order, not in the order of the text: "defamation after the
  // homicide" gives Section 103 before Section 356. A statute is listed once however many of its
  // keywords occur, as with "murdered and killed". Other forms of a word do not count: "cheating"
  // matches, "cheated" does not.
  const Case cases[] = {
      {"The builder cheated the buyers by forging the occupancy certificate.",
       {}},
      {"The party committed cheating by transferring shares with forged power "
       "of attorney.",
       {"Section 318"}},
      {"MURDER most foul", {"Section 103"}},
      {"A skilled worker", {"Section 103"}},
      {"the stolen car", {"Section 303"}},
      {"she was defrauded", {"Section 318"}},
      {"he was assaulted and suffered a fracture", {"Section 117"}},
      {"a grievous injury", {"Section 117"}},
      {"He murdered and killed again", {"Section 103"}},
      {"slander that damaged his reputation", {"Section 356"}},
      {"defamation after the homicide", {"Section 103", "Section 356"}},
      {"PONZI scheme robbed savers", {"Section 303", "Section 318"}},
      {"", {}},
  };
  const ReasoningHive hive;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.narrative);
    const LegalTriage triage = hive.triage_legal_narrative(c.narrative);
    EXPECT_EQ(sections(triage), c.sections);
    EXPECT_TRUE(triage.attorney_privilege);
  }
}

TEST(LegalRadar, HashesTheNarrativeAsReceivedThenTheMatchedSections) {
  const ReasoningHive hive;
  const std::string narrative = "Homicide, then LIBEL.";
  const LegalTriage triage = hive.triage_legal_narrative(narrative);
  // The sections are appended straight after the narrative with no separator. This check shares
  // sha256_hex with the program, so an error in that function could pass here; the fixed digest
  // below would still catch it.
  EXPECT_EQ(triage.audit_hash,
            sha256_hex(narrative + "Section 103" + "Section 356"));
  // Worked out once outside the program:
  //   printf '%s' 'Homicide, then LIBEL.Section 103Section 356' | sha256sum
  EXPECT_EQ(triage.audit_hash,
            "258d8eb3b9137594f4062ea0e5bad303cf31811233f9f34f87e87d733c8fb1ce");

  const LegalTriage lower =
      hive.triage_legal_narrative("homicide, then libel.");
  EXPECT_EQ(sections(lower), sections(triage));
  EXPECT_NE(lower.audit_hash, triage.audit_hash);

  EXPECT_EQ(hive.triage_legal_narrative("").audit_hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LegalRadar, CopiesWholeStatutes) {
  const ReasoningHive hive;
  const LegalTriage triage = hive.triage_legal_narrative("murder");
  // Stops the test before the element is read, since indexing an empty vector is undefined
  // behaviour.
  ASSERT_EQ(triage.matched_statutes.size(), 1U);
  const BnsStatute& murder = triage.matched_statutes[0];
  EXPECT_EQ(murder.ipc_section, "Section 302");
  EXPECT_EQ(murder.title, "Punishment for Murder");
  EXPECT_EQ(murder.max_penalty_years, 99U);
  EXPECT_EQ(murder.classification, Cognizability::Cognizable);
  EXPECT_EQ(murder.bail_status, Bailability::NonBailable);
  EXPECT_EQ(murder.keywords.size(), 4U);
}

}  // namespace
}  // namespace quorvane
