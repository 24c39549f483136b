// The command table: every subcommand of quorvane, in the order help lists
// them. The command-line grammar (app/cli/cli.cpp), the dispatch
// (app/cli/dispatch.cpp) and the MCP tool list (app/mcp/mcp_server.cpp) are
// derived from it. Each row is defined in its command's home, one file here
// holding the command's options, report, handlers and structured result
// (status.cpp, sql.cpp...); a new command is its home and its row's place
// in command_table.cpp.
#pragma once

#include <span>

#include "app/cli/command.hpp"

namespace quorvane {

// The rows, in help order.
std::span<const Command> command_table();

}  // namespace quorvane
