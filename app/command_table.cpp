/*
 * Adapts the subcommands to their report functions and binds both into one constant table. A row
 * carries a command's name, help text, options and handler; the handler looks option values up in
 * the CommandCall by long name, passes the report what it needs and reduces what comes back to
 * success or an error. The option checks come before that: they return an empty string to accept a
 * value and a message to refuse it. A long name therefore has to be spelled alike in the option
 * array and in the handler.
 */
#include "app/command_table.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "app/commands.hpp"
#include "engine/reasoning_hive/reasoning_hive.hpp"

namespace quorvane {
namespace {

// Handlers: each takes its option values from the call, runs its report
// and turns the report's result into the command's outcome.

Result<void> run_status(const CommandCall& call) {
  // No error is taken from this report, so the command succeeds once it returns.
  run_status_report(call.hive, call.out);
  return {};
}

// A whole number the grammar has already checked.
uint64_t whole_number(std::string_view text) {
  // The zero is also the result for text that from_chars cannot convert or that exceeds 64 bits,
  // since it then leaves the number untouched; check_seconds counts on that.
  uint64_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// The query is read unconditionally, the other options only when `given` reports them. One that is
// not given keeps the initial value of its SqlOptions member, not the default_value text in
// SQL_OPTIONS, so a default changed in one place has to be matched in the other.
Result<void> run_sql(const CommandCall& call) {
  const OptionValues& values = call.options;
  SqlOptions options;
  options.query = values.text("query");
  if (values.given("database")) options.database = values.text("database");
  options.execute = values.given("execute");
  if (values.given("format")) options.format = values.text("format");
  if (values.given("max-rows")) {
    options.max_rows = whole_number(values.text("max-rows"));
  }
  if (values.given("timeout")) {
    options.timeout_seconds = whole_number(values.text("timeout"));
  }
  // The environment goes along with this command alone, and the error of the run, if there is one,
  // becomes the command's own.
  return run_sql_command(call.hive, options, call.environment, call.out);
}

// Looks at the sign in the text because the unsigned conversion would read "-5" as 0, which is an
// accepted count. "-5" gives "must be 0 or more: -5"; "0" gives the empty string.
std::string check_row_count(std::string_view value) {
  return value.starts_with('-') ? "must be 0 or more: " + std::string(value)
                                : std::string();
}

// Up to about 31 years: a deadline that far ahead still fits the clock.
std::string check_seconds(std::string_view value) {
  // A negative value is mapped to 0 and so falls under the lower bound. "1" and "1000000000" pass,
  // "0", "-3" and "1000000001" are refused, and so is a number too large for 64 bits, which
  // whole_number returns as 0.
  const uint64_t seconds = value.starts_with('-') ? 0 : whole_number(value);
  return seconds >= 1 && seconds <= 1'000'000'000
             ? std::string()
             : "must be from 1 to 1000000000: " + std::string(value);
}

Result<void> run_legal(const CommandCall& call) {
  run_legal_report(call.hive, call.options.text("narrative"), call.out);
  return {};
}

Result<void> run_medical(const CommandCall& call) {
  run_medical_report(call.hive, call.options.text("complaint"), call.out);
  return {};
}

Result<void> run_consensus(const CommandCall& call) {
  // The report's Result carries an outcome and the handler's carries none, so the error has to be
  // wrapped anew to cross from one type to the other.
  const Result<ConsensusOutcome> outcome =
      run_consensus_report(call.hive, call.options.text("proposal"), call.out);
  if (!outcome) return tl::unexpected(outcome.error());
  return {};
}

Result<void> run_demo(const CommandCall& call) {
  return run_demo_report(call.hive, call.out);
}

Result<void> run_mcp(const CommandCall& call) {
  return run_mcp_reply(call.out);
}

// Options. The four text options carry no help of their own: help shows
// them with their value names and defaults.

// The sql options after the first are for the user's own database; each
// needs --database, and those after --execute need --execute too (the
// handler says so).
constexpr OptionSpec SQL_OPTIONS[] = {
    {
        .short_name = 'q',
        .long_name = "query",
        .value_name = "QUERY",
        .default_value = "show all customers",
        .tool_description =
            "The request in plain language, e.g. \"top 10 customers by "
            "total_spend\"",
    },
    {
        .long_name = "database",
        .value_name = "FILE",
        .help = "Answer over the schema of this SQLite database (read-only)",
        .tool_description =
            "Path of a SQLite database whose schema the statement is written "
            "for; opened read-only",
    },
    {
        .long_name = "execute",
        .kind = OptionKind::Flag,
        .help = "Run the statement on --database and print its rows",
        .tool_description = "Run the statement on the database and return its "
                            "rows (needs database)",
    },
    {
        .long_name = "format",
        .value_name = "FORMAT",
        .default_value = "table",
        .help = "Rows as table, csv or json; csv and json alone on standard "
                "output",
        .tool_description = "How the rows are written: table, csv or json",
    },
    {
        .long_name = "max-rows",
        .value_name = "N",
        .default_value = "1000",
        .kind = OptionKind::Integer,
        .help = "Print at most N rows, then say how many more there were",
        .check = check_row_count,
        .tool_description = "At most this many rows are returned",
    },
    {
        .long_name = "timeout",
        .value_name = "SECONDS",
        .default_value = "30",
        .kind = OptionKind::Integer,
        .help = "Interrupt the statement after SECONDS",
        .check = check_seconds,
        .tool_description = "The statement is interrupted after this many "
                            "seconds",
    },
};

// The handler asks for the narrative without testing `given`, so it depends on the default here
// when the option is left out. The complaint and proposal options below work the same way.
constexpr OptionSpec LEGAL_OPTIONS[] = {{
    .short_name = 'n',
    .long_name = "narrative",
    .value_name = "NARRATIVE",
    .default_value =
        "The builder cheated the buyers by forging the occupancy certificate.",
    .tool_description = "The case narrative, in English",
}};

constexpr OptionSpec MEDICAL_OPTIONS[] = {{
    .short_name = 'c',
    .long_name = "complaint",
    .value_name = "COMPLAINT",
    .default_value = "Severe chest tightness radiating to left arm",
    .tool_description = "The patient's chief complaint",
}};

constexpr OptionSpec CONSENSUS_OPTIONS[] = {{
    .short_name = 'p',
    .long_name = "proposal",
    .value_name = "PROPOSAL",
    .default_value = "Deploy air-gapped sovereign node to military base",
    .tool_description = "The proposal the agents vote on",
}};

// The array's size is deduced from the rows, so adding one needs no count. Rows without options
// leave that member at its default, and demo is the one row marked to run by default.
constexpr std::array COMMANDS = {
    Command{
        .name = "status",
        .help = "Display the studio's real-time air-gapped status and active "
                "specialists",
        .handler = run_status,
    },
    Command{
        .name = "sql",
        .help = "Convert plain natural language into production SQL with "
                "destructive query shield",
        .options = SQL_OPTIONS,
        .handler = run_sql,
    },
    Command{
        .name = "legal",
        .help = "Triage an Indian legal case narrative with IPC to BNS 2023 "
                "mapping and bail status",
        .options = LEGAL_OPTIONS,
        .handler = run_legal,
    },
    Command{
        .name = "medical",
        .help = "Generate a structured clinical SOAP note and detect "
                "dangerous drug-drug interactions",
        .options = MEDICAL_OPTIONS,
        .handler = run_medical,
    },
    Command{
        .name = "consensus",
        .help = "Run multi-agent blackboard consensus between Architect, "
                "Security, and Domain agents",
        .options = CONSENSUS_OPTIONS,
        .handler = run_consensus,
    },
    Command{
        .name = "demo",
        .help = "Run comprehensive human-verifiable demonstration of all 14 "
                "domain sub-engines",
        .handler = run_demo,
        .runs_by_default = true,
    },
    Command{
        .name = "mcp",
        .help = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
        .handler = run_mcp,
    },
};

}  // namespace

// The span refers to the constant array itself, which lasts as long as the program, so callers may
// keep it.
std::span<const Command> command_table() { return COMMANDS; }

}  // namespace quorvane
