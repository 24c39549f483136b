// The command table: every subcommand of quorvane, in the order help lists
// them. It is the one place a command is declared: the command-line grammar
// (app/cli/cli.cpp), the dispatch (app/cli/dispatch.cpp) and the MCP tool list
// are derived from it. A new command is one row here, its handler and its
// report.
#pragma once

#include <span>

#include "app/cli/command.hpp"

namespace quorvane {

// The rows, in help order.
std::span<const Command> command_table();

}  // namespace quorvane
