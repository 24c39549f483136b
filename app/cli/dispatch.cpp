/*
 * Runs one handler, either that of the parsed command with its values or that of the table's
 * default command with plain defaults.
 */
#include "app/cli/dispatch.hpp"

#include <stdexcept>
#include <string>

namespace quorvane {

Result<void> dispatch(std::span<const Command> table, const Cli& cli,
                      const ReasoningHive& hive, std::ostream& out,
                      const CommandEnvironment& environment) {
  if (cli.command) {
    const CliCommand& command = *cli.command;
    // Checked before the handler runs, so an unmet need leaves no partial report in `out`.
    if (auto needs = command.options.check_needs(); !needs) return needs;
    return command.row->handler(CommandCall{.hive = hive,
                                            .options = command.options,
                                            .out = out,
                                            .environment = environment});
  }
  const Command* fallback = default_command(table);
  if (fallback == nullptr) throw std::logic_error("no default command");
  // Nothing is given here, so there are no needs to check. The call holds a reference to these
  // values, hence the named local.
  const OptionValues defaults(fallback->options);
  return fallback->handler(CommandCall{.hive = hive,
                                       .options = defaults,
                                       .out = out,
                                       .environment = environment});
}

}  // namespace quorvane
