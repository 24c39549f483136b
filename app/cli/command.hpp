// The shape of one row of the command table (app/commands/command_table.hpp): a
// subcommand's name, help, options and handler, and the parsed option values
// a handler reads. The command-line grammar, the dispatch and the MCP tool
// list are all derived from rows of this shape.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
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
  Number,   // one value, a decimal number (a JSON number in MCP)
  Flag,     // no value: present or absent (a JSON boolean in MCP)
};

// Checks one value of an option; returns why it is refused, or an empty text
// when it is accepted.
using OptionCheck = std::string (*)(std::string_view value);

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
  OptionCheck check = nullptr;  // a further check of the value, if any
  // Whether an MCP client may give it as a tool argument (named like the
  // long name, with '_' for '-'). Options that only make sense on a
  // command line, like a flag that changes how the program runs, are not.
  bool tool_argument = true;
  std::string_view tool_description{};  // the argument's description for MCP
};

// The values of one command's options: as given, or the default where an
// option was left out.
class OptionValues {
 public:
  explicit OptionValues(std::span<const OptionSpec> specs = {});

  // The value of the option with this long name, or its default when it was
  // not given. Throws std::out_of_range for a name the command does not have.
  std::string_view text(std::string_view long_name) const;

  // Whether the option was given (for a flag: whether it is set).
  bool given(std::string_view long_name) const;

  // Records the value given for the option with this long name.
  void set(std::string_view long_name, std::string value);

  std::span<const OptionSpec> specs() const { return specs_; }

 private:
  size_t index_of(std::string_view long_name) const;

  std::span<const OptionSpec> specs_;
  std::vector<std::optional<std::string>> values_;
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
};

// The user's interrupt (Ctrl-C) as a command that can be interrupted sees
// it: `begin` turns the first Ctrl-C into a request instead of the end of
// the process, `requested` says whether one came. main() hands in the
// platform's; left empty, nothing is caught.
struct InterruptRequests {
  std::function<void()> begin;
  std::function<bool()> requested;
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
};

// Everything a handler gets for one run of its command.
struct CommandCall {
  const ReasoningHive& hive;
  const OptionValues& options;
  std::ostream& out;  // the report goes here
  CommandEnvironment environment{};
  // Set when an MCP client called the command as a tool: the handler also
  // fills in the structured result and whether it is an error.
  ToolResult* tool = nullptr;
};

// Runs one command: writes its report to `call.out` and returns success or
// the error that ended the command (lines written before it stay).
using CommandHandler = Result<void> (*)(const CommandCall& call);

struct Command {
  std::string_view name{};
  std::string_view help{};
  std::span<const OptionSpec> options{};  // empty when the command takes none
  CommandHandler handler = nullptr;
  // The command a command line without a subcommand runs.
  bool runs_by_default = false;
  // JSON Schema of the structured result when the command is an MCP tool;
  // empty when it is not one.
  std::string_view tool_output_schema{};
};

// Why `value` is no valid value of the option (not of its kind, not one of
// its choices, refused by its check), or an empty text when it is one.
std::string check_value(const OptionSpec& spec, std::string_view value);

// The row named `name`, or nullptr.
const Command* find_command(std::span<const Command> table,
                            std::string_view name);

// The row a command line without a subcommand runs, or nullptr.
const Command* default_command(std::span<const Command> table);

}  // namespace quorvane
