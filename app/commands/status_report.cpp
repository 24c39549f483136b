/*
 * Prints the hive's status as a fixed block of labelled lines between two rules, and hands the
 * same figures back to the caller.
 */
#include <ostream>

#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"

namespace quorvane {

HiveStatus run_status_report(const ReasoningHive& hive, std::ostream& out) {
  out << RULE << '\n'
      << "   QUORVANE DESKTOP STUDIO & REASONING HIVE — STATUS   \n"
      << RULE << '\n';
  // Taken once, so the printed counts and the returned ones come from the same reading.
  const HiveStatus status = hive.status();
  out << label("[+] Air-Gapped Status") << to_text(status.air_gapped)
      << " (Zero External Telemetry)\n"
      << label("[+] Multi-Agent Blackboard") << status.blackboard_artifacts
      << " artifacts posted\n"
      << label("[+] BNS 2023 Legal Statutes") << status.legal_sections
      << " active sections indexed\n"
      << label("[+] Text-to-SQL Schema Tables") << status.schema_tables_guarded
      << " tables guarded\n"
      << label("[+] Medical Drug Rules") << status.drug_rules
      << " interaction pairs loaded\n"
      << RULE << '\n';
  return status;
}

}  // namespace quorvane
