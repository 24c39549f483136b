/*
 * Fills the hive from the built-in catalogues and reports its status figures.
 */
#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {

ReasoningHive::ReasoningHive()
    : schema_tables_(build_schema_catalogue()),
      statutes_(build_statute_catalogue()),
      clinical_rules_(build_clinical_rules()),
      blackboard_(0.6F),
      dialect_(SqlDialect::PostgreSql) {}

HiveStatus ReasoningHive::status() const {
  HiveStatus snapshot;
  // Counts every posting, so artifacts let go still count.
  snapshot.blackboard_artifacts = blackboard_.artifact_count();
  return snapshot;
}

}  // namespace quorvane
