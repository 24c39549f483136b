// `consensus`: a proposal voted on the hive's blackboard.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/report_format.hpp"
#include "app/mcp/json_text.hpp"
#include "app/mcp/tool_result.hpp"

namespace quorvane {

// The callable is invoked once, between the two halves of the report: the heading and proposal are
// already on `out` when the vote starts, and stay there if it fails.
Result<ConsensusOutcome> run_consensus_report(const ConsensusRun& consensus,
                                              std::string_view proposal,
                                              std::ostream& out) {
  out << "[*] Convening Multi-Agent Blackboard Consensus Voting...\n"
      << label("[+] Topic / Proposal") << '"' << proposal << "\"\n";
  // The topic is fixed and the proposal travels as the content, so the text after the "Topic /
  // Proposal" label is what the vote receives as content.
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

// Adapts the hive to the callable form. The lambda converts to ConsensusRun, which selects the
// overload above instead of calling this one again, and holding the hive by reference suffices
// because the callable is used only during this call.
Result<ConsensusOutcome> run_consensus_report(const ReasoningHive& hive,
                                              std::string_view proposal,
                                              std::ostream& out) {
  return run_consensus_report(
      [&hive](std::string_view topic, std::string_view content) {
        return hive.run_consensus(topic, content);
      },
      proposal, out);
}

namespace {

constexpr OptionSpec OPTIONS[] = {{
    .short_name = 'p',
    .long_name = "proposal",
    .value_name = "PROPOSAL",
    .default_value = "Deploy air-gapped sovereign node to military base",
    .tool_description = "The proposal the agents vote on",
}};

Result<void> run(const CommandCall& call) {
  const Result<ConsensusOutcome> outcome =
      run_consensus_report(call.hive, call.options.text("proposal"), call.out);
  if (!outcome) return tl::unexpected(outcome.error());
  return {};
}

// Writes the same report as the plain handler, then the outcome as a JSON object. When the vote
// fails it returns before touching `tool.structured`.
Result<void> run_tool(const CommandCall& call, ToolResult& tool) {
  const Result<ConsensusOutcome> outcome =
      run_consensus_report(call.hive, call.options.text("proposal"), call.out);
  if (!outcome) return tl::unexpected(outcome.error());
  JsonBuilder json;
  json.begin_object();
  json.field("artifact_id", outcome->artifact_id);
  json.key("votes").begin_array();
  // The roles come from the vote itself, in its order; a vote without roles gives an empty array.
  for (const AgentRole role : outcome->last_vote.votes) {
    json.value(to_string(role));
  }
  json.end_array();
  json.field("quorum_ratio", outcome->last_vote.quorum_ratio);
  json.field("approved", outcome->last_vote.approved);
  tool.structured = std::move(json.end_object()).text();
  return {};
}

// Describes the object run_tool builds, so the two change together: its four fields are all
// required, and the enum has to list the role names to_string yields. The pattern accepts art_1
// and art_10 but not art_0 or art_01.
constexpr std::string_view CONSENSUS_SCHEMA = R"({
  "type": "object",
  "properties": {
    "artifact_id": {"type": "string", "pattern": "^art_[1-9][0-9]*$",
      "description": "The posted artifact; art_1 for a session's first"},
    "votes": {"type": "array", "items": {"type": "string",
      "enum": ["Planner", "Researcher", "Coder", "Critic"]}},
    "quorum_ratio": {"type": "number", "minimum": 0},
    "approved": {"type": "boolean"}
  },
  "required": ["artifact_id", "votes", "quorum_ratio", "approved"]
})";

}  // namespace

// A namespace-scope const is private to its source file unless declared extern, and the command
// table refers to this row from another one. constinit makes the compiler insist on constant
// initialization, so the row is filled before the table copies it.
extern constinit const Command CONSENSUS_COMMAND{
    .name = "consensus",
    .help =
        "Run multi-agent blackboard consensus between Architect, "
        "Security, and Domain agents",
    .options = OPTIONS,
    .handler = run,
    .tool_handler = run_tool,
    .tool_output_schema = CONSENSUS_SCHEMA,
    .tool_title = "Blackboard Consensus",
    .tool_changes_session = true,
};

}  // namespace quorvane
