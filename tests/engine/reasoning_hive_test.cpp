/*
 * Checks the state a new ReasoningHive starts with and what it owns. Its catalogues of statutes,
 * symptom phrases and tables must be usable by the matching code, its status must follow its
 * blackboard, and that blackboard must belong to one hive only. The checks walk the built-in
 * entries, so new ones are covered without editing the loops.
 */
#include "engine/hive/reasoning_hive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "common/text.hpp"

namespace quorvane {
namespace {

TEST(ReasoningHive, StartsWithCataloguesItsMatchingCanUse) {
  const ReasoningHive hive;
  // Keywords and symptom phrases are looked for in lowered text: one with
  // an upper-case letter could never match.
  for (const BnsStatute& statute : hive.statutes()) {
    EXPECT_FALSE(statute.keywords.empty()) << statute.ipc_section;
    for (const std::string& keyword : statute.keywords) {
      EXPECT_EQ(keyword, to_lower(keyword)) << statute.ipc_section;
      // An empty keyword occurs in every text, so it would attach its statute to every narrative.
      // The same holds for an empty symptom phrase below.
      EXPECT_FALSE(keyword.empty()) << statute.ipc_section;
    }
  }
  EXPECT_FALSE(hive.clinical_rules().symptom_diagnoses.empty());
  for (const SymptomDiagnosis& entry :
       hive.clinical_rules().symptom_diagnoses) {
    EXPECT_EQ(entry.phrase, to_lower(entry.phrase));
    EXPECT_FALSE(entry.phrase.empty()) << entry.name;
  }
  // Every relation of the SQL catalogue joins columns that exist.
  ASSERT_FALSE(hive.schema_tables().empty());
  // Gives false when the table itself is missing as well as when only the column is, so a relation
  // to an unknown table fails the same check.
  const auto has_column = [&](const std::string& table,
                              const std::string& column) {
    return std::ranges::any_of(hive.schema_tables(), [&](const SchemaTable& t) {
      return t.name == table &&
             std::ranges::any_of(t.columns, [&](const SchemaColumn& c) {
               return c.name == column;
             });
    });
  };
  for (const SchemaTable& table : hive.schema_tables()) {
    for (const SchemaRelation& relation : table.relations) {
      EXPECT_TRUE(has_column(table.name, relation.column)) << table.name;
      EXPECT_TRUE(has_column(relation.target_table, relation.target_column))
          << table.name;
    }
  }
  EXPECT_EQ(hive.dialect(), SqlDialect::PostgreSql);
  EXPECT_EQ(hive.blackboard().artifact_count(), 0U);
  EXPECT_EQ(hive.blackboard().quorum_threshold(), 0.6F);
}

TEST(ReasoningHive, StatusCountsOnlyTheBlackboard) {
  const ReasoningHive hive;
  // The status is a snapshot: it does not change when the board does, so it has to be fetched
  // again after the consensus run.
  HiveStatus status = hive.status();
  EXPECT_TRUE(status.air_gapped);
  EXPECT_EQ(status.blackboard_artifacts, 0U);
  ASSERT_TRUE(hive.run_consensus("t", "c").has_value());
  status = hive.status();
  EXPECT_EQ(status.blackboard_artifacts, 1U);
  // These three are the sizes of the built-in catalogues, and a consensus run does not affect
  // them. Adding a statute, a table or a drug rule means updating the number here.
  EXPECT_EQ(status.legal_sections, 4U);
  EXPECT_EQ(status.schema_tables_guarded, 2U);
  EXPECT_EQ(status.drug_rules, 3U);
}

// A copy would share the original's blackboard, and a moved-from hive would
// have none, so the compiler refuses both.
static_assert(!std::is_copy_constructible_v<ReasoningHive>);
static_assert(!std::is_copy_assignable_v<ReasoningHive>);
static_assert(!std::is_move_constructible_v<ReasoningHive>);
static_assert(!std::is_move_assignable_v<ReasoningHive>);

// Copies of a Blackboard share one list, so this would fail if two hives were ever built around
// the same board.
TEST(ReasoningHive, EachHiveHasItsOwnBlackboard) {
  const ReasoningHive first, second;
  ASSERT_TRUE(first.run_consensus("t", "c").has_value());
  EXPECT_EQ(second.blackboard().artifact_count(), 0U);
}

}  // namespace
}  // namespace quorvane
