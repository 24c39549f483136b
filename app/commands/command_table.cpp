#include "app/commands/command_table.hpp"

#include <array>

namespace quorvane {

// Each command's row, defined in its home (status.cpp, sql.cpp...).
extern const Command STATUS_COMMAND;
extern const Command SQL_COMMAND;
extern const Command SCHEMA_COMMAND;
extern const Command LEGAL_COMMAND;
extern const Command MEDICAL_COMMAND;
extern const Command CONSENSUS_COMMAND;
extern const Command DEMO_COMMAND;
extern const Command MCP_COMMAND;

namespace {

// Copied from rows that are constant-initialized, so before any code that
// could read this runs.
const std::array COMMANDS = {
    STATUS_COMMAND,  SQL_COMMAND,       SCHEMA_COMMAND, LEGAL_COMMAND,
    MEDICAL_COMMAND, CONSENSUS_COMMAND, DEMO_COMMAND,   MCP_COMMAND,
};

}  // namespace

std::span<const Command> command_table() { return COMMANDS; }

}  // namespace quorvane
