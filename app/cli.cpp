#include "app/cli.hpp"

#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

#include "common/text.hpp"

namespace quorvane {
namespace {

constexpr int kExitRejected = 2;

constexpr const char* kAbout =
    "Quorvane Desktop Studio & Reasoning Hive "
    "(14-in-1 Offline Specialist Suite)";

struct TextOption {
  const char* subcommand;
  const char* description;
  const char* flags;
  const char* value_name;
  const char* default_value;
};

constexpr TextOption kTextOptions[] = {
    {"sql",
     "Convert plain natural language into production SQL with destructive "
     "query shield",
     "-q,--query", "QUERY", "show all customers"},
    {"legal",
     "Triage an Indian legal case narrative with IPC to BNS 2023 mapping and "
     "bail status",
     "-n,--narrative", "NARRATIVE",
     "The builder cheated the buyers by forging the occupancy certificate."},
    {"medical",
     "Generate a structured clinical SOAP note and detect dangerous drug-drug "
     "interactions",
     "-c,--complaint", "COMPLAINT",
     "Severe chest tightness radiating to left arm"},
    {"consensus",
     "Run multi-agent blackboard consensus between Architect, Security, and "
     "Domain agents",
     "-p,--proposal", "PROPOSAL",
     "Deploy air-gapped sovereign node to military base"},
};

void reject(std::ostream& err, const std::string& reason) {
  err << "error: " << reason << "\n"
      << "Usage: quorvane [OPTIONS] [SUBCOMMAND]\n"
      << "Run with --help for more information.\n";
}

}  // namespace

tl::expected<Cli, ParseExit> parse_command_line(
    std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      reject(err, "argument " + std::to_string(i + 1) + " is not valid UTF-8");
      return tl::unexpected(ParseExit{kExitRejected});
    }
  }

  CLI::App app(kAbout, "quorvane");
  app.require_subcommand(0, 1);

  CLI::App* status = app.add_subcommand(
      "status",
      "Display the studio's real-time air-gapped status and active "
      "specialists");

  std::string texts[std::size(kTextOptions)];
  CLI::App* text_commands[std::size(kTextOptions)];
  for (size_t i = 0; i < std::size(kTextOptions); ++i) {
    const TextOption& spec = kTextOptions[i];
    texts[i] = spec.default_value;
    text_commands[i] = app.add_subcommand(spec.subcommand, spec.description);
    text_commands[i]
        ->add_option(spec.flags, texts[i])
        ->type_name(spec.value_name)
        ->capture_default_str();
  }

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
    app.exit(help, out, err);
    return tl::unexpected(ParseExit{0});
  } catch (const CLI::ParseError& error) {
    reject(err, error.what());
    return tl::unexpected(ParseExit{kExitRejected});
  }

  Cli cli;
  if (status->parsed()) cli.command = command::Status{};
  if (text_commands[0]->parsed()) cli.command = command::Sql{texts[0]};
  if (text_commands[1]->parsed()) cli.command = command::Legal{texts[1]};
  if (text_commands[2]->parsed()) cli.command = command::Medical{texts[2]};
  if (text_commands[3]->parsed()) cli.command = command::Consensus{texts[3]};
  if (demo->parsed()) cli.command = command::Demo{};
  if (mcp->parsed()) cli.command = command::Mcp{};
  return cli;
}

}  // namespace quorvane
