#include "engine/hive/reasoning_hive.hpp"

namespace quorvane {

ReasoningHive::ReasoningHive()
    : schema_tables(build_schema_catalogue()),
      statutes(build_statute_catalogue()),
      clinical_rules(build_clinical_rules()),
      blackboard(0.6F),
      dialect(SqlDialect::PostgreSql) {}

HiveStatus ReasoningHive::status() const {
  HiveStatus snapshot;
  snapshot.blackboard_artifacts = blackboard.artifact_count();
  return snapshot;
}

}  // namespace quorvane
