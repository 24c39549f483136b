/*
 * Turns the arguments into a Cli holding at most one command, or into the exit status to end with.
 * Arguments are first checked as UTF-8, then matched against a CLI11 grammar whose text options
 * write straight into local strings. After a successful parse, the string of the subcommand that
 * was used is moved into its command type. Grammar, strings and subcommand pointers all live for
 * one call only, so the returned Cli owns its text.
 */
#include "app/cli.hpp"

#include <CLI/CLI.hpp>
#include <ostream>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace quorvane {
namespace {

constexpr int REJECTED_STATUS = 2;

constexpr const char* ABOUT =
    "Quorvane Desktop Studio & Reasoning Hive "
    "(14-in-1 Offline Specialist Suite)";

struct TextOption {
  const char* subcommand;
  const char* description;
  const char* flags;
  const char* value_name;
  const char* default_value;
};

constexpr TextOption SQL{
    "sql",
    "Convert plain natural language into production SQL with destructive "
    "query shield",
    "-q,--query", "QUERY", "show all customers"};
constexpr TextOption LEGAL{
    "legal",
    "Triage an Indian legal case narrative with IPC to BNS 2023 mapping and "
    "bail status",
    "-n,--narrative", "NARRATIVE",
    "The builder cheated the buyers by forging the occupancy certificate."};
constexpr TextOption MEDICAL{
    "medical",
    "Generate a structured clinical SOAP note and detect dangerous drug-drug "
    "interactions",
    "-c,--complaint", "COMPLAINT",
    "Severe chest tightness radiating to left arm"};
constexpr TextOption CONSENSUS{
    "consensus",
    "Run multi-agent blackboard consensus between Architect, Security, and "
    "Domain agents",
    "-p,--proposal", "PROPOSAL",
    "Deploy air-gapped sovereign node to military base"};

// A subcommand whose one option fills `value`, which starts as the default.
CLI::App* add_text_command(CLI::App& app, const TextOption& option,
                           std::string& value) {
  // The default has to be in place before the option is added: capture_default_str reads the
  // variable's current text for the help, and a parse without the option leaves that text as the
  // result.
  value = option.default_value;
  CLI::App* subcommand =
      app.add_subcommand(option.subcommand, option.description);
  // CLI11 keeps a reference to `value`, so the caller's string must stay where it is until parsing
  // is over.
  subcommand->add_option(option.flags, value)
      ->type_name(option.value_name)
      ->capture_default_str();
  return subcommand;
}

void reject(std::ostream& err, const std::string& reason) {
  err << "error: " << reason << "\n"
      << "Usage: quorvane [OPTIONS] [SUBCOMMAND]\n"
      << "Run with --help for more information.\n";
}

}  // namespace

tl::expected<Cli, ParseExit> parse_command_line(
    std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  // Checked before CLI11 sees anything, so no later message repeats malformed bytes. Positions
  // count from one after the program's name: args[0] is reported as argument 1.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      reject(err, "argument " + std::to_string(i + 1) + " is not valid UTF-8");
      return tl::unexpected(ParseExit{REJECTED_STATUS});
    }
  }

  CLI::App app(ABOUT, "quorvane");
  // None is allowed and leaves the command absent; a second subcommand is rejected.
  app.require_subcommand(0, 1);

  CLI::App* status = app.add_subcommand(
      "status",
      "Display the studio's real-time air-gapped status and active "
      "specialists");

  std::string query, narrative, complaint, proposal;
  CLI::App* sql = add_text_command(app, SQL, query);
  CLI::App* legal = add_text_command(app, LEGAL, narrative);
  CLI::App* medical = add_text_command(app, MEDICAL, complaint);
  CLI::App* consensus = add_text_command(app, CONSENSUS, proposal);

  CLI::App* demo = app.add_subcommand(
      "demo",
      "Run comprehensive human-verifiable demonstration of all 14 domain "
      "sub-engines");
  CLI::App* mcp =
      app.add_subcommand("mcp", "Launch Stdio JSON-RPC 2.0 AI MCP Bridge");

  // CLI11 takes the program's own name first.
  std::vector<const char*> argv{"quorvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& help) {
    // CallForHelp is itself a kind of ParseError, so its handler must come before the general one,
    // or a request for help would end as a rejection with status 2.
    app.exit(help, out, err);
    return tl::unexpected(ParseExit{0});
  } catch (const CLI::ParseError& error) {
    reject(err, error.what());
    return tl::unexpected(ParseExit{REJECTED_STATUS});
  }

  Cli cli;
  // At most one of these tests holds, because the grammar admits one subcommand, so their order
  // does not matter.
  if (status->parsed()) cli.command = command::Status{};
  if (sql->parsed()) cli.command = command::Sql{std::move(query)};
  if (legal->parsed()) cli.command = command::Legal{std::move(narrative)};
  if (medical->parsed()) cli.command = command::Medical{std::move(complaint)};
  if (consensus->parsed()) {
    cli.command = command::Consensus{std::move(proposal)};
  }
  if (demo->parsed()) cli.command = command::Demo{};
  if (mcp->parsed()) cli.command = command::Mcp{};
  return cli;
}

}  // namespace quorvane
