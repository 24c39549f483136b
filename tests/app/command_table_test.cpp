// The command table and what is derived from it: the grammar parses every
// row's options into the values its handler reads.
#include "app/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "app/cli/cli.hpp"

namespace quorvane {
namespace {

// Checks the command table together with the parsing, defaults and needs that follow from it,
// without starting the program. The helper parses arguments, given without a program name, against
// the real table and discards what is printed; it yields a Cli, or a ParseExit when parsing ends
// the run. Tests then read values from OptionValues by long option name. Rules for the whole table
// are checked row by row, so new commands and options fall under them at once, while a small
// separate table covers the kinds of option and their messages.
tl::expected<Cli, ParseExit> parse(std::vector<const char*> args) {
  std::ostringstream out;
  std::ostringstream err;
  return parse_command_line(command_table(), args, out, err);
}

TEST(CommandTable, RowsAreCompleteAndUnambiguous) {
  std::set<std::string_view> names;
  int defaults = 0;
  for (const Command& command : command_table()) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(names.insert(command.name).second);
    EXPECT_FALSE(command.help.empty());
    EXPECT_NE(command.handler, nullptr);
    defaults += command.runs_by_default ? 1 : 0;
    // Made anew for each command: two commands may share a name such as -q, but one command may
    // not use it twice.
    std::set<char> short_names;
    std::set<std::string_view> long_names;
    for (const OptionSpec& option : command.options) {
      EXPECT_TRUE(long_names.insert(option.long_name).second);
      // '\0' stands for no short name, which several options of one command may have.
      if (option.short_name != '\0') {
        EXPECT_TRUE(short_names.insert(option.short_name).second);
      }
      // Holds in both directions: a flag must not name a value, and an option of another kind
      // must.
      EXPECT_EQ(option.value_name.empty(), option.kind == OptionKind::Flag);
    }
  }
  EXPECT_EQ(defaults, 1);
  // Asserted because the next line dereferences the pointer.
  ASSERT_NE(default_command(command_table()), nullptr);
  EXPECT_EQ(default_command(command_table())->name, "demo");
}

TEST(CommandTable, ParsedValuesAndDefaults) {
  struct Case {
    std::vector<const char*> args;
    std::string_view command, option, value;
    bool given;
  };
  // The last field tells a typed value from a default. An empty narrative given on the command
  // line stays empty and counts as given; it is not replaced by the default.
  const Case cases[] = {
      {{"sql"}, "sql", "query", "show all customers", false},
      {{"sql", "-q", "top 10"}, "sql", "query", "top 10", true},
      {{"sql", "--query=top 10"}, "sql", "query", "top 10", true},
      {{"legal", "--narrative", ""}, "legal", "narrative", "", true},
      {{"medical", "-c", "chest pain"},
       "medical",
       "complaint",
       "chest pain",
       true},
      {{"consensus"},
       "consensus",
       "proposal",
       "Deploy air-gapped sovereign node to military base",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.value));
    const auto cli = parse(c.args);
    ASSERT_TRUE(cli.has_value());
    ASSERT_TRUE(cli->command.has_value());
    EXPECT_EQ(cli->command->row->name, c.command);
    EXPECT_EQ(cli->command->options.text(c.option), c.value);
    EXPECT_EQ(cli->command->options.given(c.option), c.given);
  }
  // No arguments are not an error: the parser reports that no command was named and does not fill
  // in the default one itself.
  const auto bare = parse({});
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->command.has_value());
}

TEST(CommandTable, AskingForAnOptionTheCommandLacksIsAnError) {
  const auto cli = parse({"status"});
  ASSERT_TRUE(cli.has_value());
  // A handler that asks for an option missing from its row gets an exception, not an empty value
  // that could pass for input.
  EXPECT_THROW((void)cli->command->options.text("query"), std::out_of_range);
}

// A command-specific table: a flag, a number with a range and a choice,
// beside the primary text option; the last two need the flag.
constexpr std::string_view FORMATS[] = {"table", "csv"};
// Designated initialisers must keep the order in which OptionSpec declares its fields. `needs`
// refers to another option by its long name, without the dashes.
constexpr OptionSpec EXTRA_OPTIONS[] = {
    {.short_name = 'q',
     .long_name = "query",
     .value_name = "QUERY",
     .default_value = "all"},
    {.long_name = "execute", .kind = OptionKind::Flag, .help = "Run it"},
    {.long_name = "max-rows",
     .value_name = "N",
     .default_value = "100",
     .kind = OptionKind::Integer,
     .minimum = 1,
     .needs = "execute"},
    {.long_name = "format",
     .value_name = "FORMAT",
     .default_value = "table",
     .choices = FORMATS,
     .needs = "execute"},
};
// Fills the handler field; the test over EXTRA_TABLE stops at parsing and does not call it.
Result<void> no_op(const CommandCall&) { return {}; }
constexpr Command EXTRA_TABLE[] = {
    {.name = "sql", .help = "SQL", .options = EXTRA_OPTIONS, .handler = no_op},
};

TEST(CommandTable, FurtherOptionsOfEveryKind) {
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<const char*> args = {"sql", "--execute", "--max-rows",
                                         "7",   "--format",  "csv"};
  const auto cli = parse_command_line(EXTRA_TABLE, args, out, err);
  ASSERT_TRUE(cli.has_value()) << err.str();
  const OptionValues& values = cli->command->options;
  EXPECT_TRUE(values.flag("execute"));
  EXPECT_EQ(values.integer("max-rows"), 7);
  EXPECT_EQ(values.text("format"), "csv");
  EXPECT_EQ(values.text("query"), "all");

  struct Case {
    std::vector<const char*> args;
    std::string reason;
  };
  // The 20-digit number is beyond 64 bits and is reported as no whole number, not as out of range.
  // These rows leave out --execute, which both options need, yet the complaint is about the value.
  const Case refused[] = {
      {{"sql", "--max-rows", "x"}, "--max-rows: not a whole number: x"},
      {{"sql", "--max-rows", "0"}, "--max-rows: must be 1 or more: 0"},
      {{"sql", "--max-rows", "99999999999999999999"},
       "--max-rows: not a whole number: 99999999999999999999"},
      {{"sql", "--format", "xml"},
       "--format: not one of the allowed values (table, csv): xml"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason);
    std::ostringstream no_out;
    std::ostringstream reason;
    const auto rejected =
        parse_command_line(EXTRA_TABLE, c.args, no_out, reason);
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().status, 2);
    // Only the first line is compared, because more text may follow the reason.
    EXPECT_EQ(reason.str().substr(0, reason.str().find('\n')),
              "error: " + c.reason);
  }

  std::ostringstream help;
  const auto asked = parse_command_line(
      EXTRA_TABLE, std::vector<const char*>{"sql", "--help"}, help, err);
  // Help also comes back as a ParseExit, since there is no command to run; its text goes to the
  // output stream.
  ASSERT_FALSE(asked.has_value());
  EXPECT_NE(help.str().find("  --execute                   Run it\n"),
            std::string::npos)
      << help.str();
  EXPECT_NE(help.str().find("  --format FORMAT:{table,csv}=table\n"),
            std::string::npos)
      << help.str();
}

TEST(CommandTable, EveryDefaultIsAValueOfItsOption) {
  for (const Command& command : command_table()) {
    for (const OptionSpec& option : command.options) {
      SCOPED_TRACE(std::string(command.name) + " --" +
                   std::string(option.long_name));
      // A flag takes no value, so it has no default to check.
      if (option.kind == OptionKind::Flag) continue;
      EXPECT_EQ(check_value(option, option.default_value), "");
    }
  }
  // Built straight from the options with nothing parsed, the values already answer with the
  // defaults, and none of them counts as given.
  const OptionValues values(find_command(command_table(), "sql")->options);
  EXPECT_EQ(values.integer("max-rows"), 1000);
  EXPECT_EQ(values.integer("timeout"), 30);
  EXPECT_FALSE(values.given("timeout"));
  // The integer read above shows that the name is known, so this throw comes from reading a number
  // as text.
  EXPECT_THROW((void)values.text("timeout"), std::logic_error);
}

TEST(CommandTable, AnOptionGivenWithoutTheOneItNeeds) {
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> given;
    std::string refusal;  // empty: accepted
  };
  // The needs form a chain: --max-rows and --format need --execute, which needs --database. With
  // format and execute but no database, format is satisfied and execute is the one named.
  const Case cases[] = {
      {{}, ""},
      {{{"database", "shop.db"}}, ""},
      {{{"execute", "true"}}, "--execute needs --database"},
      {{{"timeout", "5"}}, "--timeout needs --database"},
      {{{"database", "shop.db"}, {"max-rows", "5"}},
       "--max-rows needs --execute"},
      // The need nearest the start of the chain is named first.
      {{{"database", "shop.db"}, {"format", "csv"}, {"execute", "true"}}, ""},
      {{{"format", "csv"}, {"execute", "true"}}, "--execute needs --database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    OptionValues values(find_command(command_table(), "sql")->options);
    // Setting values directly bypasses the parser, so check_needs is tested alone. It runs after
    // all values are set, so format may come before the execute it needs.
    for (const auto& [name, value] : c.given) values.set(name, value);
    const Result<void> needs = values.check_needs();
    // Success becomes an empty string, so one comparison serves accepted and refused rows.
    EXPECT_EQ(needs ? std::string() : needs.error().message(), c.refusal);
  }
}

}  // namespace
}  // namespace quorvane
