// The shape of one row of the command table (app/commands/command_table.hpp): a
// subcommand's name, help, options and handler, and the parsed option values
// a handler reads. The command-line grammar, the dispatch and the MCP tool
// list are all derived from rows of this shape.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "common/error.hpp"

namespace quorvane {

class ReasoningHive;
struct ToolResult;

// What kind of value an option takes; it decides the option's form on the
// command line and its JSON type as an MCP tool argument.
enum class OptionKind : uint8_t {
  Text,     // one value of free text
  Integer,  // one value, a whole number (a JSON integer in MCP)
  Flag,     // no value: present or absent (a JSON boolean in MCP)
};

struct OptionSpec {
  char short_name = '\0';            // 'q' for -q; '\0' when there is none
  std::string_view long_name{};      // "query" for --query
  std::string_view value_name{};     // "QUERY"; empty for a flag
  std::string_view default_value{};  // stands in when left out; none for a flag
  OptionKind kind = OptionKind::Text;
  std::string_view help{};  // shown by --help; empty shows none
  // The values allowed, when the option takes one of a few words; empty
  // allows any value.
  std::span<const std::string_view> choices{};
  // The range of an Integer option's values.
  int64_t minimum = std::numeric_limits<int64_t>::min();
  int64_t maximum = std::numeric_limits<int64_t>::max();
  // The long name of the option this one has no meaning without; empty when
  // it stands alone.
  std::string_view needs{};
  // Whether an MCP client may give it as a tool argument (named like the
  // long name, with '_' for '-'). Options that only make sense on a
  // command line, like a flag that changes how the program runs, are not.
  bool tool_argument = true;
  std::string_view tool_description{};  // the argument's description for MCP
};

// How a command's caller names its options: as command-line flags
// ("--max-rows") or as MCP tool arguments ("max_rows").
enum class OptionNaming : uint8_t { CommandLine, ToolArgument };

// The option's name as `naming` writes it.
std::string option_name(const OptionSpec& spec, OptionNaming naming);

// The values of one command's options, each parsed once into its kind: as
// given, or the default where an option was left out.
class OptionValues {
 public:
  // Every option holds its default. Throws std::invalid_argument for a
  // default that is no valid value of its option.
  explicit OptionValues(std::span<const OptionSpec> specs = {});

  // The value of the Text option with this long name. Like the others below,
  // throws std::out_of_range for a name the command does not have and
  // std::logic_error for an option of another kind.
  std::string_view text(std::string_view long_name) const;
  // The value of the Integer option with this long name.
  int64_t integer(std::string_view long_name) const;
  // Whether the Flag option with this long name is set.
  bool flag(std::string_view long_name) const;

  // Whether the option was given (for a flag: whether it is set).
  bool given(std::string_view long_name) const;

  // Records the value given for the option with this long name: text as
  // typed on a command line, parsed by the option's kind ("true" sets a
  // flag). Throws std::invalid_argument when check_value refuses it.
  void set(std::string_view long_name, std::string_view value);
  // Records a whole number given for an Integer option; throws
  // std::invalid_argument when it is out of the option's range.
  void set_integer(std::string_view long_name, int64_t value);

  // The first option given without the option it needs (when that one is
  // missing in turn, the one it needs instead), and the option missing:
  // the first need unmet nearest the start of the chain wins, then the
  // option first in the command's order.
  struct UnmetNeed {
    const OptionSpec* given;
    const OptionSpec* missing;
  };
  std::optional<UnmetNeed> first_unmet_need() const;

  // Fails naming the first unmet need ("--format needs --execute", or
  // "argument \"format\" needs \"execute\"").
  Result<void> check_needs(
      OptionNaming naming = OptionNaming::CommandLine) const;

  std::span<const OptionSpec> specs() const { return specs_; }

 private:
  struct Value {
    bool given = false;
    std::string text;
    int64_t integer = 0;
  };
  size_t index_of(std::string_view long_name) const;
  const Value& value_of(std::string_view long_name, OptionKind kind) const;

  std::span<const OptionSpec> specs_;
  std::vector<Value> values_;
};

// Standard input and output as raw bytes, for a command that serves a
// protocol on them instead of printing a report. main() supplies them from
// the platform layer; tests may supply their own.
struct ByteStreams {
  // Reads what is there, up to the buffer's size, waiting for at least one
  // byte; returns 0 at the end of input.
  std::function<tl::expected<size_t, std::error_code>(std::span<char>)> read;
  // Writes all of the bytes.
  std::function<std::error_code(std::span<const char>)> write;
  // Makes a listening socket the one that owns its port
  // (platform::claim_listening_port), for a command that serves over a
  // network (mcp --serve --http).
  std::function<void(std::uintptr_t socket)> claim_port;
};

// The user's own files, for a command that keeps a secret of the user's
// (the access token of mcp --serve --http). main() hands in the
// platform's (platform::user_state_folder, platform::write_private_file).
struct PrivateFiles {
  // The folder of the program's state for the user, made if missing.
  std::function<tl::expected<std::filesystem::path, std::error_code>()>
      state_folder;
  // Writes a file that only the user may read, in one step.
  std::function<std::error_code(const std::filesystem::path&,
                                std::span<const char>)>
      write;
};

// The user's interrupt (Ctrl-C) as a command that can be interrupted sees
// it: `begin` turns the first Ctrl-C into a request instead of the end of
// the process, `requested` says whether one came. main() hands in the
// platform's; left empty, nothing is caught.
struct InterruptRequests {
  std::function<void()> begin;
  std::function<bool()> requested;
  // As `begin`, and the system's request to end the process (SIGTERM) is a
  // request too: for a server that stops cleanly on either.
  std::function<void()> begin_stop;
};

// What main() hands every command besides its report stream, whose text
// is gathered and written when the command ends. All may be left empty.
struct CommandEnvironment {
  // Standard error: where the report goes when standard output carries a
  // command's data alone (sql --execute --format csv).
  std::ostream* err = nullptr;
  // Standard output, written as the command goes, for data too large to
  // gather (those csv rows). A command writes to this or to its report
  // stream, never to both.
  std::ostream* data = nullptr;
  // The user's interrupt, for a command that can run long; none: Ctrl-C
  // ends the process.
  const InterruptRequests* interrupts = nullptr;
  // Standard input and output as raw bytes, for a command that serves a
  // protocol on them (mcp --serve); none: such a command cannot run.
  const ByteStreams* streams = nullptr;
  // Where a command keeps the user's secrets; none: it keeps none.
  const PrivateFiles* private_files = nullptr;
  // Receives how much of a long run is done (rows handed on so far), for a
  // caller that reports progress; none: nothing is reported.
  const std::function<void(uint64_t done)>* progress = nullptr;
  // The most bytes the report may hold: rows stop before they would pass it
  // (and the report says how many more there were). 0: no bound, as on a
  // command line, where rows stream to the terminal.
  uint64_t reply_limit = 0;
};

// Everything a handler gets for one run of its command.
struct CommandCall {
  const ReasoningHive& hive;
  const OptionValues& options;
  std::ostream& out;  // the report goes here
  CommandEnvironment environment{};
  // How the report names options, when it names one.
  OptionNaming naming = OptionNaming::CommandLine;
};

// Runs one command: writes its report to `call.out` and returns success or
// the error that ended the command (lines written before it stay).
using CommandHandler = Result<void> (*)(const CommandCall& call);

// Runs one command for an MCP client: as its CommandHandler, and fills in
// the structured result its tool output schema describes.
using ToolHandler = Result<void> (*)(const CommandCall& call, ToolResult& tool);

struct Command {
  std::string_view name{};
  std::string_view help{};
  std::span<const OptionSpec> options{};  // empty when the command takes none
  CommandHandler handler = nullptr;
  // The command a command line without a subcommand runs.
  bool runs_by_default = false;
  // When the command is an MCP tool: its handler for tool calls, the JSON
  // Schema of its structured result, its title for people, and whether a
  // call changes the session (posts to its blackboard), which makes it
  // neither read-only nor idempotent; none when it is not one.
  ToolHandler tool_handler = nullptr;
  std::string_view tool_output_schema{};
  std::string_view tool_title{};
  // The tool's description for a model, when it needs more than `help`.
  std::string_view tool_description{};
  bool tool_changes_session = false;
  // The option that makes a call able to run long (it opens the user's
  // database); none when every call is quick.
  std::string_view tool_runs_long_with{};
};

// Why `value` is no valid value of the option (not of its kind, not one of
// its choices, out of its range), or an empty text when it is one.
std::string check_value(const OptionSpec& spec, std::string_view value);

// Why `value` is out of the Integer option's range, or an empty text.
std::string check_integer(const OptionSpec& spec, int64_t value);

// The row named `name`, or nullptr.
const Command* find_command(std::span<const Command> table,
                            std::string_view name);

// The row a command line without a subcommand runs, or nullptr.
const Command* default_command(std::span<const Command> table);

}  // namespace quorvane
