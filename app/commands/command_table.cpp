#include "app/commands/command_table.hpp"

#include <array>

namespace quorvane {
namespace {

// Copied from rows that are constant-initialized, so before any code that
// could read this runs.
const std::array COMMANDS = {
    STATUS_COMMAND,    SQL_COMMAND,  LEGAL_COMMAND, MEDICAL_COMMAND,
    CONSENSUS_COMMAND, DEMO_COMMAND, MCP_COMMAND,
};

}  // namespace

std::span<const Command> command_table() { return COMMANDS; }

}  // namespace quorvane
