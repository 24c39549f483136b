// The command-line grammar: seven subcommands, each with at most one option
// carrying the free text it works on.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <variant>

namespace quorvane {

namespace command {
struct Status {};
struct Sql {
  std::string query;
};
struct Legal {
  std::string narrative;
};
struct Medical {
  std::string complaint;
};
struct Consensus {
  std::string proposal;
};
struct Demo {};
struct Mcp {};
}  // namespace command

// The chosen subcommand; an argument the user left out holds its default.
using CliCommand = std::variant<command::Status, command::Sql, command::Legal,
                                command::Medical, command::Consensus,
                                command::Demo, command::Mcp>;

struct Cli {
  std::optional<CliCommand> command;  // absent when none was named
};

// How the process ends when parsing already decided it: after help (0) or
// a rejected command line (2).
struct ParseExit {
  int status = 0;
};

// Parses the arguments after the program's own path. Help goes to `out`;
// the reason for a rejection and a usage line go to `err`.
tl::expected<Cli, ParseExit> parse_command_line(
    std::span<const char* const> args, std::ostream& out, std::ostream& err);

}  // namespace quorvane
