#include "app/command_table.hpp"

#include <array>

#include "app/commands.hpp"
#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// Handlers: each takes its option values from the call, runs its report
// and turns the report's result into the command's outcome.

Result<void> run_status(const CommandCall& call) {
  run_status_report(call.hive, call.out);
  return {};
}

Result<void> run_sql(const CommandCall& call) {
  // A refused request is a line of the report, not a failure.
  run_sql_report(call.hive, call.options.text("query"), call.out);
  return {};
}

Result<void> run_legal(const CommandCall& call) {
  run_legal_report(call.hive, call.options.text("narrative"), call.out);
  return {};
}

Result<void> run_medical(const CommandCall& call) {
  run_medical_report(call.hive, call.options.text("complaint"), call.out);
  return {};
}

Result<void> run_consensus(const CommandCall& call) {
  const Result<ConsensusOutcome> outcome =
      run_consensus_report(call.hive, call.options.text("proposal"), call.out);
  if (!outcome) return tl::unexpected(outcome.error());
  return {};
}

Result<void> run_demo(const CommandCall& call) {
  return run_demo_report(call.hive, call.out);
}

Result<void> run_mcp(const CommandCall& call) {
  return run_mcp_reply(call.out);
}

// Options. The four text options carry no help of their own: help shows
// them with their value names and defaults.

constexpr OptionSpec SQL_OPTIONS[] = {{
    .short_name = 'q',
    .long_name = "query",
    .value_name = "QUERY",
    .default_value = "show all customers",
    .tool_description =
        "The request in plain language, e.g. \"top 10 customers by "
        "total_spend\"",
}};

constexpr OptionSpec LEGAL_OPTIONS[] = {{
    .short_name = 'n',
    .long_name = "narrative",
    .value_name = "NARRATIVE",
    .default_value =
        "The builder cheated the buyers by forging the occupancy certificate.",
    .tool_description = "The case narrative, in English",
}};

constexpr OptionSpec MEDICAL_OPTIONS[] = {{
    .short_name = 'c',
    .long_name = "complaint",
    .value_name = "COMPLAINT",
    .default_value = "Severe chest tightness radiating to left arm",
    .tool_description = "The patient's chief complaint",
}};

constexpr OptionSpec CONSENSUS_OPTIONS[] = {{
    .short_name = 'p',
    .long_name = "proposal",
    .value_name = "PROPOSAL",
    .default_value = "Deploy air-gapped sovereign node to military base",
    .tool_description = "The proposal the agents vote on",
}};

constexpr std::array COMMANDS = {
    Command{
        .name = "status",
        .help = "Display the studio's real-time air-gapped status and active "
                "specialists",
        .handler = run_status,
    },
    Command{
        .name = "sql",
        .help = "Convert plain natural language into production SQL with "
                "destructive query shield",
        .options = SQL_OPTIONS,
        .handler = run_sql,
    },
    Command{
        .name = "legal",
        .help = "Triage an Indian legal case narrative with IPC to BNS 2023 "
                "mapping and bail status",
        .options = LEGAL_OPTIONS,
        .handler = run_legal,
    },
    Command{
        .name = "medical",
        .help = "Generate a structured clinical SOAP note and detect "
                "dangerous drug-drug interactions",
        .options = MEDICAL_OPTIONS,
        .handler = run_medical,
    },
    Command{
        .name = "consensus",
        .help = "Run multi-agent blackboard consensus between Architect, "
                "Security, and Domain agents",
        .options = CONSENSUS_OPTIONS,
        .handler = run_consensus,
    },
    Command{
        .name = "demo",
        .help = "Run comprehensive human-verifiable demonstration of all 14 "
                "domain sub-engines",
        .handler = run_demo,
        .runs_by_default = true,
    },
    Command{
        .name = "mcp",
        .help = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
        .handler = run_mcp,
    },
};

}  // namespace

std::span<const Command> command_table() { return COMMANDS; }

}  // namespace quorvane
