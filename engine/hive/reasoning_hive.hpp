// The reasoning hive: the engine object that owns every specialist's
// catalogue and the blackboard. Built once per command; nothing in it changes
// after construction except the blackboard's contents. Every operation takes
// the hive by const reference and never prints; concurrent calls are safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/hive/autonomous_text_to_sql.hpp"
#include "engine/hive/clinical_radar.hpp"
#include "engine/hive/legal_statute_radar.hpp"
#include "engine/hive/multi_agent_blackboard_mesh.hpp"

namespace quorvane {

struct HiveStatus {
  bool air_gapped = true;
  uint64_t blackboard_artifacts = 0;
  // Fixed figures by design, not counts of the catalogues; do not derive them.
  uint64_t legal_sections = 4;
  uint64_t schema_tables_guarded = 2;
  uint64_t drug_rules = 3;
};

class ReasoningHive {
 public:
  // A finished hive: the built-in catalogues, dialect PostgreSql, an empty
  // blackboard with quorum threshold 0.6.
  ReasoningHive();

  // Neither copied nor moved: a copy would share the blackboard (a
  // Blackboard is a shared handle) and a moved-from hive would hold none.
  // A hive lives where it was built; pass it by reference.
  ReasoningHive(const ReasoningHive&) = delete;
  ReasoningHive& operator=(const ReasoningHive&) = delete;
  ReasoningHive(ReasoningHive&&) = delete;
  ReasoningHive& operator=(ReasoningHive&&) = delete;

  // One read-only SELECT over the built-in schema catalogue in the hive's
  // dialect for a plain-language request, or the guard's error when the
  // request reads as destructive, or an error when the catalogue holds no
  // table.
  Result<SqlSynthesis> synthesize_sql(std::string_view request) const;

  // The statutes a case narrative touches, in catalogue order, sealed with
  // a SHA-256 audit hash. Cannot fail.
  LegalTriage triage_legal_narrative(std::string_view narrative) const;

  // A SOAP note with its differential assessment and contraindication
  // warnings. Cannot fail.
  SoapNote generate_soap_note(
      std::string_view complaint, const std::vector<Vital>& vitals,
      const std::vector<std::string>& allergies,
      const std::vector<std::string>& medications) const;

  // Posts a proposal as the Planner and has the Researcher, the Coder and the
  // Critic vote on it; returns the posted id and the last vote's tally, or
  // the first failed vote's error.
  Result<ConsensusOutcome> run_consensus(std::string_view topic,
                                         std::string_view content) const;

  // A snapshot of the hive's headline figures.
  HiveStatus status() const;

  // What the hive was built with; only the blackboard's contents change.
  const std::vector<SchemaTable>& schema_tables() const {
    return schema_tables_;
  }
  const StatuteCatalogue& statutes() const { return statutes_; }
  const ClinicalRules& clinical_rules() const { return clinical_rules_; }
  const Blackboard& blackboard() const { return blackboard_; }
  SqlDialect dialect() const { return dialect_; }

 private:
  std::vector<SchemaTable> schema_tables_;
  StatuteCatalogue statutes_;
  ClinicalRules clinical_rules_;
  Blackboard blackboard_;
  SqlDialect dialect_ = SqlDialect::PostgreSql;
};

}  // namespace quorvane
