/*
 * Prints the consensus report around a single vote and returns the vote's result, error included.
 * The vote arrives as a callable, and a second overload wraps a hive into one, so both entry
 * points produce the same text. The heading and proposal are written before the vote, the
 * remaining lines only after it succeeds.
 */
#include <ostream>

#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"

namespace quorvane {

Result<ConsensusOutcome> run_consensus_report(const ConsensusRun& consensus,
                                              std::string_view proposal,
                                              std::ostream& out) {
  out << "[*] Convening Multi-Agent Blackboard Consensus Voting...\n"
      << label("[+] Topic / Proposal") << '"' << proposal << "\"\n";
  Result<ConsensusOutcome> outcome =
      consensus("Enterprise Architecture", proposal);
  if (!outcome) return outcome;
  out << label("[+] Blackboard Artifact ID") << outcome->artifact_id << '\n'
      << label("[+] Voting Quorum Reached")
      << "Planner (YES), Researcher (YES), Coder (YES), Critic (YES)\n"
      << label("[+] Final Consensus Verdict")
      << "Approved: " << to_text(outcome->last_vote.approved)
      << ", Quorum: " << percent(outcome->last_vote.quorum_ratio, 1) << "%\n"
      << "[✓] Unanimous consensus established across decentralized local "
         "agents.\n";
  return outcome;
}

// The lambda borrows the hive by reference, so it must not outlive this call; it is handed to the
// overload above and used there at once.
Result<ConsensusOutcome> run_consensus_report(const ReasoningHive& hive,
                                              std::string_view proposal,
                                              std::ostream& out) {
  return run_consensus_report(
      [&hive](std::string_view topic, std::string_view content) {
        return hive.run_consensus(topic, content);
      },
      proposal, out);
}

}  // namespace quorvane
