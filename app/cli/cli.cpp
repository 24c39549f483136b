#include "app/cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace quorvane {
namespace {

constexpr int EXIT_REJECTED = 2;

constexpr const char* ABOUT =
    "Quorvane Desktop Studio & Reasoning Hive "
    "(14-in-1 Offline Specialist Suite)";

// "-q,--query", or "--query" for an option without a short form.
std::string flag_names(const OptionSpec& spec) {
  std::string names;
  if (spec.short_name != '\0') {
    names = std::string{'-', spec.short_name} + ",";
  }
  return names + "--" + std::string(spec.long_name);
}

// The option's checks as one CLI11 validator; help shows the choices after
// the value name.
CLI::Validator validator(const OptionSpec& spec) {
  std::string choices;
  if (!spec.choices.empty()) {
    choices = "{";
    for (const std::string_view choice : spec.choices) {
      if (choices.size() > 1) choices += ',';
      choices += choice;
    }
    choices += "}";
  }
  return CLI::Validator(
      [&spec](const std::string& value) { return check_value(spec, value); },
      choices);
}

// Where CLI11 writes one option's value.
struct Bound {
  CLI::Option* option = nullptr;
  std::string text;
  bool flag = false;
};

// Adds one row's subcommand and binds its options, in row order, to new
// entries at the end of `bound`.
void add_command(CLI::App& app, const Command& command,
                 std::deque<Bound>& bound) {
  CLI::App* subcommand =
      app.add_subcommand(std::string(command.name), std::string(command.help));
  for (const OptionSpec& spec : command.options) {
    Bound& value = bound.emplace_back();
    if (spec.kind == OptionKind::Flag) {
      value.option = subcommand->add_flag(flag_names(spec), value.flag,
                                          std::string(spec.help));
      continue;
    }
    value.text = spec.default_value;
    value.option =
        subcommand
            ->add_option(flag_names(spec), value.text, std::string(spec.help))
            ->type_name(std::string(spec.value_name))
            ->capture_default_str();
    if (!spec.choices.empty() || spec.kind != OptionKind::Text) {
      value.option->check(validator(spec));
    }
  }
}

void reject(std::ostream& err, const std::string& reason) {
  err << "error: " << reason << "\n"
      << "Usage: quorvane [OPTIONS] [SUBCOMMAND]\n"
      << "Run with --help for more information.\n";
}

}  // namespace

namespace {

tl::expected<Cli, ParseExit> parse_against(std::span<const Command> table,
                                           std::span<const char* const> args,
                                           std::ostream& out,
                                           std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      reject(err, "argument " + std::to_string(i + 1) + " is not valid UTF-8");
      return tl::unexpected(ParseExit{EXIT_REJECTED});
    }
  }

  CLI::App app(ABOUT, "quorvane");
  app.require_subcommand(0, 1);
  // A deque, so that the bound values stay where CLI11 was told they are.
  std::deque<Bound> bound;
  for (const Command& command : table) add_command(app, command, bound);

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
    return tl::unexpected(ParseExit{EXIT_REJECTED});
  }

  Cli cli;
  auto value = bound.begin();
  for (const Command& command : table) {
    const bool chosen = app.get_subcommand(std::string(command.name))->parsed();
    OptionValues values(command.options);
    for (const OptionSpec& spec : command.options) {
      // A flag counts when it is set: --serve=false leaves it unset.
      const bool given = spec.kind == OptionKind::Flag
                             ? value->flag
                             : value->option->count() > 0;
      if (chosen && given) {
        values.set(spec.long_name,
                   spec.kind == OptionKind::Flag ? "true" : value->text);
      }
      ++value;
    }
    if (chosen) cli.command = CliCommand{&command, std::move(values)};
  }
  return cli;
}

// Whether the arguments ask for help anywhere.
bool asks_help(std::span<const char* const> args) {
  return std::ranges::any_of(args, [](std::string_view arg) {
    return arg == "-h" || arg.starts_with("--help");
  });
}

}  // namespace

tl::expected<Cli, ParseExit> parse_command_line(
    std::span<const Command> table, std::span<const char* const> args,
    std::ostream& out, std::ostream& err) {
  // A command line that names a command and asks no help is parsed against
  // that command's grammar alone, which is all it can match; anything else,
  // and one that grammar rejects, against the whole table, so that help and
  // every rejection read as they always do.
  if (!args.empty() && !asks_help(args)) {
    // One word that names no command is all that CLI11 would find wrong
    // with it, after building every command's grammar and throwing.
    if (const std::string_view word = args.front();
        args.size() == 1 && !word.empty() && !word.starts_with('-') &&
        find_command(table, word) == nullptr && is_valid_utf8(word)) {
      reject(err,
             "The following argument was not expected: " + std::string(word));
      return tl::unexpected(ParseExit{EXIT_REJECTED});
    }
    if (const Command* row = find_command(table, args.front())) {
      std::ostream discarded(nullptr);  // a rejection is told below
      if (auto cli =
              parse_against(std::span(row, 1), args, discarded, discarded)) {
        return cli;
      }
    }
  }
  return parse_against(table, args, out, err);
}

}  // namespace quorvane
