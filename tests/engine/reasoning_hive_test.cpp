#include "engine/reasoning_hive/reasoning_hive.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace quorvane {
namespace {

TEST(ReasoningHive, StartsWithTheBuiltInCatalogues) {
  const ReasoningHive hive;
  ASSERT_EQ(hive.schema_tables.size(), 2U);
  EXPECT_EQ(hive.schema_tables[0].name, "customers");
  EXPECT_EQ(hive.schema_tables[1].name, "invoices");
  EXPECT_EQ(hive.schema_tables[0].columns.size() +
                hive.schema_tables[1].columns.size(),
            8U);
  EXPECT_TRUE(hive.schema_tables[0].relations.empty());
  ASSERT_EQ(hive.schema_tables[1].relations.size(), 1U);
  EXPECT_EQ(hive.schema_tables[1].relations[0].column, "customer_id");
  EXPECT_EQ(hive.dialect, SqlDialect::PostgreSql);
  EXPECT_EQ(hive.statutes.size(), 5U);
  EXPECT_EQ(hive.clinical_rules.symptom_diagnoses.size(), 5U);
  EXPECT_EQ(hive.clinical_rules.interactions.size(), 4U);
  EXPECT_EQ(hive.blackboard.artifact_count(), 0U);
  EXPECT_EQ(hive.blackboard.quorum_threshold(), 0.6F);
}

TEST(ReasoningHive, StatusCountsOnlyTheBlackboard) {
  const ReasoningHive hive;
  HiveStatus status = hive.status();
  EXPECT_TRUE(status.air_gapped);
  EXPECT_EQ(status.blackboard_artifacts, 0U);
  ASSERT_TRUE(hive.run_consensus("t", "c").has_value());
  status = hive.status();
  EXPECT_EQ(status.blackboard_artifacts, 1U);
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

TEST(ReasoningHive, EachHiveHasItsOwnBlackboard) {
  const ReasoningHive first, second;
  ASSERT_TRUE(first.run_consensus("t", "c").has_value());
  EXPECT_EQ(second.blackboard.artifact_count(), 0U);
}

}  // namespace
}  // namespace quorvane
