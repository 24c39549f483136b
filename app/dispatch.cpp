/*
 * Picks the report for the parsed command by visiting its variant, and passes that report's result
 * back to the caller.
 */
#include "app/dispatch.hpp"

#include "app/commands.hpp"

namespace quorvane {
namespace {

// Merges several lambdas into one callable; the using-declaration brings every call operator into
// one overload set, so std::visit can choose by argument type.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// clang before 17 does not deduce an aggregate's template arguments.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

Result<void> dispatch(const Cli& cli, const ReasoningHive& hive,
                      std::ostream& out) {
  // This check must come first, since the optional is dereferenced below.
  if (!cli.command) return run_demo_report(hive, out);
  // A command type that no lambda accepts fails to compile.
  return std::visit(
      Overloaded{
          [&](const command::Status&) { return run_status_report(hive, out); },
          [&](const command::Sql& sql) {
            return run_sql_report(hive, sql.query, out);
          },
          [&](const command::Legal& legal) {
            return run_legal_report(hive, legal.narrative, out);
          },
          [&](const command::Medical& medical) {
            return run_medical_report(hive, medical.complaint, out);
          },
          [&](const command::Consensus& consensus) {
            return run_consensus_report(hive, consensus.proposal, out);
          },
          [&](const command::Demo&) { return run_demo_report(hive, out); },
          [&](const command::Mcp&) { return run_mcp_reply(out); },
      },
      *cli.command);
}

}  // namespace quorvane
