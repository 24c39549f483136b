// The command table: every subcommand of quorvane, in the order help lists
// them. The command-line grammar (app/cli/cli.cpp), the dispatch
// (app/cli/dispatch.cpp) and the MCP tool list (app/mcp/mcp_server.cpp) are
// derived from it. Each row is defined in its command's home, one file here
// holding the command's options, report, handlers and structured result
// (status.cpp, sql.cpp...); a new command is its home, its row declared
// below and listed in command_table.cpp.
#pragma once

#include <span>

#include "app/cli/command.hpp"

namespace quorvane {

// The rows, in help order.
std::span<const Command> command_table();

// Each command's row, defined in its home.
extern const Command STATUS_COMMAND;
extern const Command SQL_COMMAND;
extern const Command LEGAL_COMMAND;
extern const Command MEDICAL_COMMAND;
extern const Command CONSENSUS_COMMAND;
extern const Command DEMO_COMMAND;
extern const Command MCP_COMMAND;

}  // namespace quorvane
