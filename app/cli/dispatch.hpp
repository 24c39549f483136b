// Runs the handler of the parsed subcommand's row.
#pragma once

#include <iosfwd>
#include <span>

#include "app/cli/cli.hpp"
#include "common/error.hpp"

namespace quorvane {

class ReasoningHive;

// Runs the one handler `cli` names (the table's default command when it
// names none) against `hive`, unless an option was given without one it
// needs ("--format needs --execute"), writing its report to `out`, with what
// main() hands every command in `environment`.
Result<void> dispatch(std::span<const Command> table, const Cli& cli,
                      const ReasoningHive& hive, std::ostream& out,
                      const CommandEnvironment& environment = {});

}  // namespace quorvane
