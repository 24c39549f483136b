// The command-line grammar, derived from a command table
// (app/commands/command_table.hpp): one subcommand per row, with the row's
// options.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <tl/expected.hpp>

#include "app/cli/command.hpp"

namespace quorvane {

// The chosen subcommand: its row of the table and its option values, where
// an option the user left out holds its default.
struct CliCommand {
  const Command* row = nullptr;
  OptionValues options;
};

struct Cli {
  std::optional<CliCommand> command;  // absent when none was named
};

// How the process ends when parsing already decided it: after help (0) or
// a rejected command line (2).
struct ParseExit {
  int status = 0;
};

// Parses the arguments after the program's own path against the
// subcommands of `table`. Help goes to `out`; the reason for a rejection and
// a usage line go to `err`.
tl::expected<Cli, ParseExit> parse_command_line(
    std::span<const Command> table, std::span<const char* const> args,
    std::ostream& out, std::ostream& err);

}  // namespace quorvane
