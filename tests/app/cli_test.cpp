// The command line end to end: the built binary run as a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mcp/mcp_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scratch_volume.hpp"

namespace quorvane {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::run_process;

// Runs the built program as a child process and compares its exit code, standard output and
// standard error with the expected text. The helper below hands the arguments and a ProcessOptions
// to run_process, and the tests steer the child through those options: its input, a time limit,
// limits on threads and memory, and where its output goes. Tests that need something the system
// may lack ask for it first and skip without it. The expected texts repeat the program's own
// wording, so a change of wording there has to be made here too.
ProcessResult quorvane(const std::vector<std::string>& args,
                       const ProcessOptions& options = {}) {
  return run_process(QUORVANE_BINARY, args, options);
}

// What mcp prints without --serve. It is compared whole, line feed and version included, so a new
// version number has to be entered here as well.
constexpr const char* MCP_REPLY =
    R"({"jsonrpc":"2.0","result":{"service":"quorvane","version":"1.0.0","status":"ready"}})"
    "\n";

TEST(CommandLine, RejectsBadCommandLinesWithStatusTwoAndNoOutput) {
  // The reason, where given, is the whole first line of standard error;
  // every rejection ends with the usage lines.
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // Subcommand names match exactly: neither another case nor a prefix such as "stat" is accepted.
  // When several arguments are left over, the message lists them last first, so `STATUS x` is
  // reported as "x STATUS".
  const Case cases[] = {
      {{"STATUS"}, "The following argument was not expected: STATUS"},
      {{"stat"}, "The following argument was not expected: stat"},
      {{"frobnicate"}, "The following argument was not expected: frobnicate"},
      {{"a=b"}, "The following argument was not expected: a=b"},
      {{"st\xc3\xa1tus"},
       "The following argument was not expected: st\xc3\xa1tus"},
      {{"STATUS", "demo"}, "The following argument was not expected: STATUS"},
      {{"STATUS", "x"}, "The following arguments were not expected: x STATUS"},
      {{"status", "--query", "x"},
       "The following arguments were not expected: x --query"},
      {{"status", "extra"}, ""},
      {{"sql", "-q"}, "--query: 1 required QUERY missing"},
      {{"sql", "--query"}, ""},
      {{"sql", "-n", "x"}, "The following arguments were not expected: x -n"},
      {{"sql", "-q", "a", "b"}, "The following argument was not expected: b"},
      {{"sql", "status"}, ""},
      {{"sql", "-q", "a", "-q", "b"},
       "--query: At Most 1 required but received 2"},
      {{"demo", "--version"}, ""},
      {{"--version"}, "The following argument was not expected: --version"},
      {{"--query", "x"}, ""},
      {{"mcp", "-p", "x"}, ""},
      {{"sql", "--database"}, "--database: 1 required FILE|URI missing"},
      {{"sql", "--max-rows", "-1"}, "--max-rows: must be 0 or more: -1"},
      {{"sql", "--max-rows", "ten"}, "--max-rows: not a whole number: ten"},
      {{"sql", "--timeout", "0"}, "--timeout: must be from 1 to 1000000000: 0"},
      {{"sql", "--format", "xml"},
       "--format: not one of the allowed values (table, csv, json): xml"},
      // Quotes, backslashes, blanks and an empty argument arrive as given
      // (on Windows, through the one command line the program splits).
      {{"sql", "--format", "a \"b\"\\ \\\\\"c\\"},
       "--format: not one of the allowed values (table, csv, json): a \"b\"\\ "
       "\\\\\"c\\"},
      {{"sql", "--max-rows", "\t1 \"\"2"},
       "--max-rows: not a whole number: \t1 \"\"2"},
      {{"sql", "--format", ""},
       "--format: not one of the allowed values (table, csv, json): "},
      // Not Unicode: bytes that are not UTF-8 (where arguments are bytes),
      // unpaired surrogates (where they are UTF-16, given here in the
      // three-byte form that stands for them).
      {{"legal", "\xff\xfe"}, ""},
      {{"sql", "-q", "caf\xe9"}, ""},
      {{"legal", "-n", "\xed\xa0\x80"}, ""},
      {{"sql", "-q", "caf\xed\xbf\xbf"}, ""},
  };
  const std::string usage =
      "Usage: quorvane [OPTIONS] [SUBCOMMAND]\n"
      "Run with --help for more information.\n";
  for (const auto& c : cases) {
    // The brackets keep empty and blank arguments visible in a failure: sql, --format and an empty
    // value read as "[sql][--format][]".
    std::string joined;
    for (const auto& arg : c.args) joined += "[" + arg + "]";
    SCOPED_TRACE(joined);
    // One argument that the system cannot pass drops the whole row, because the rest of the
    // command line would test something else.
    if (!std::all_of(c.args.begin(), c.args.end(),
                     testing::can_pass_argument)) {
      continue;  // no such argument on this system
    }
    const ProcessResult result = quorvane(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // Rows without a reason pin only the closing usage lines; the wording before them is left
    // free.
    if (c.reason.empty()) {
      EXPECT_TRUE(result.err.ends_with(usage)) << result.err;
    } else {
      // Full equality also shows that the reason is a single line with nothing between it and the
      // usage.
      EXPECT_EQ(result.err, "error: " + c.reason + "\n" + usage);
    }
  }
}

TEST(CommandLine, RuntimeThatCannotStartEveryWorkerFailsAtOnce) {
  // With a limit of n threads the main thread and n - 1 workers start: from
  // none of the workers up to all but one.
  if (!testing::can_control_children()) {
    GTEST_SKIP() << "no limit on a child's threads here";
  }
  // hardware_concurrency may return 0 when the count is unknown; at least one worker is assumed
  // then, so the loop below runs at least once.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  // The limit counts the main thread, so a limit equal to the number of workers is still one
  // thread short. With 2 workers the limits are 1 and 2, which leave room for none and one of
  // them; with 8 workers the loop stops at 3, which leaves room for two.
  for (unsigned limit = 1; limit <= std::min(workers, 3u); ++limit) {
    SCOPED_TRACE("threads allowed: " + std::to_string(limit));
    ProcessOptions options;
    options.max_user_threads = limit;
    // A start that waited for workers that never came would otherwise hang the test.
    options.timeout = std::chrono::seconds(20);
    // LeakSanitizer's own thread could not start either.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const ProcessResult result = quorvane({"status"}, options);
    // Status 1, not 2: the command line is valid and the failure comes from running it.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed building the Runtime\n");
  }
}

TEST(CommandLine, NamesTheMalformedArgument) {
  // A byte that is not UTF-8, and an unpaired surrogate (three-byte form).
  for (const std::string value : {"caf\xe9", "caf\xed\xb0\x80"}) {
    SCOPED_TRACE(value);
    if (!testing::can_pass_argument(value)) continue;
    const ProcessResult result = quorvane({"sql", "-q", value});
    EXPECT_EQ(result.exit_code, 2);
    // The count leaves out the program's name: sql is argument 1, -q is 2 and the malformed value
    // is 3.
    EXPECT_EQ(result.err,
              "error: argument 3 is not valid UTF-8\n"
              "Usage: quorvane [OPTIONS] [SUBCOMMAND]\n"
              "Run with --help for more information.\n");
  }
}

TEST(CommandLine, TopLevelHelpListsEverySubcommandInOrder) {
  for (const std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const ProcessResult result = quorvane({flag});
    // Help that was asked for is a success on standard output, whereas the usage lines after a
    // rejected command line go to standard error with status 2.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Compared whole, so a subcommand that is added, moved or reworded needs the same change here.
    EXPECT_EQ(
        result.out,
        "Quorvane Desktop Studio & Reasoning Hive (14-in-1 Offline "
        "Specialist Suite)\n"
        "Usage: quorvane [OPTIONS] [SUBCOMMAND]\n"
        "\n"
        "Options:\n"
        "  -h,--help                   Print this help message and exit\n"
        "\n"
        "Subcommands:\n"
        "  status                      Display the studio's real-time "
        "air-gapped status and active specialists\n"
        "  sql                         Convert plain natural language "
        "into production SQL with destructive query shield\n"
        "  schema                      Describe the tables of a database: "
        "columns, keys, row estimates and example values\n"
        "  legal                       Triage an Indian legal case "
        "narrative with IPC to BNS 2023 mapping and bail status\n"
        "  medical                     Generate a structured clinical "
        "SOAP note and detect dangerous drug-drug interactions\n"
        "  consensus                   Run multi-agent blackboard "
        "consensus between Architect, Security, and Domain agents\n"
        "  demo                        Run comprehensive human-verifiable "
        "demonstration of all 14 domain sub-engines\n"
        "  mcp                         Launch Stdio JSON-RPC 2.0 AI MCP "
        "Bridge\n"
        "\n");
  }
}

TEST(CommandLine, SubcommandHelpShowsTheOptionWithValueNameAndDefault) {
  struct Case {
    std::string subcommand, option_line;
  };
  const Case cases[] = {
      {"sql", "  -q,--query QUERY=show all customers"},
      {"legal",
       "  -n,--narrative NARRATIVE=The builder cheated the buyers by forging "
       "the occupancy certificate."},
      {"medical",
       "  -c,--complaint COMPLAINT=Severe chest tightness radiating to left "
       "arm"},
      {"consensus",
       "  -p,--proposal PROPOSAL=Deploy air-gapped sovereign node to military "
       "base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcommand);
    const ProcessResult result = quorvane({c.subcommand, "--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Usage: quorvane " + c.subcommand),
              std::string::npos)
        << result.out;
    // The added line feed makes the default the end of its line; a default that had grown longer
    // would not be found.
    EXPECT_NE(result.out.find(c.option_line + "\n"), std::string::npos)
        << result.out;
  }
  // Help wins over a value given beside it, and nothing runs.
  const ProcessResult help = quorvane({"sql", "-q", "drop table x", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.find("[*]"), std::string::npos);
}

TEST(CommandLine, WholeSubcommandHelp) {
  struct Case {
    std::string subcommand, help;
  };
  // What follows the usage line for a subcommand with no options of its own. The rows that append
  // it end their own text with the blank line that separates the two.
  const std::string no_options =
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "\n";
  // An option too long for the left column, such as --format with its choices and default, has its
  // description on the next line; --query has no description at all.
  const Case cases[] = {
      {"status",
       "Display the studio's real-time air-gapped status and active "
       "specialists\n"
       "Usage: quorvane status [OPTIONS]\n\n" +
           no_options},
      {"sql",
       "Convert plain natural language into production SQL with destructive "
       "query shield\n"
       "Usage: quorvane sql [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help                   Print this help message and exit\n"
       "  -q,--query QUERY=show all customers\n"
       "  --database FILE|URI         Answer over the schema of this SQLite "
       "file or PostgreSQL server (read-only)\n"
       "  --execute                   Run the statement on --database and "
       "print its rows\n"
       "  --format FORMAT:{table,csv,json}=table\n"
       "                              Rows as table, csv or json; csv and json "
       "alone on standard output\n"
       "  --max-rows N=1000           Print at most N rows, then say how many "
       "more there were\n"
       "  --timeout SECONDS=30        Interrupt the statement after SECONDS\n"
       "  --statement SQL             Check, and with --execute run, this one "
       "read-only statement of your own instead of a question\n"
       "\n"},
      {"demo",
       "Run comprehensive human-verifiable demonstration of all 14 domain "
       "sub-engines\n"
       "Usage: quorvane demo [OPTIONS]\n\n" +
           no_options},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcommand);
    const ProcessResult result = quorvane({c.subcommand, "--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.help);
    EXPECT_EQ(result.err, "");
  }
}

TEST(CommandLine, McpNeverReadsStandardInput) {
  ProcessOptions waiting;
  waiting.stdin_data = "{\"jsonrpc\":\"2.0\",\"method\":\"initialize\"}\n";
  waiting.timeout = std::chrono::seconds(10);
  // The first run has a request on its input and does not ask for the input to end, so a program
  // that read to the end would wait until the ten seconds were over. The second has no input. The
  // same reply to both shows that the request plays no part in it.
  for (const auto& options : {waiting, ProcessOptions{}}) {
    const ProcessResult result = quorvane({"mcp"}, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, MCP_REPLY);
    EXPECT_EQ(result.err, "");
  }
}

TEST(CommandLine, ServeIsAFlagOfMcpAlone) {
  const ProcessResult help = quorvane({"mcp", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(
      help.out,
      "Launch Stdio JSON-RPC 2.0 AI MCP Bridge\n"
      "Usage: quorvane mcp [OPTIONS]\n"
      "\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  --serve                     Serve the Model Context Protocol on "
      "standard input and output until the input ends\n"
      "  --reply-limit BYTES=1048576 Keep each tool's text under BYTES; "
      "rows past it are left out and counted\n"
      "  --http [ADDRESS:]PORT       Serve over Streamable HTTP at /mcp on "
      "ADDRESS (127.0.0.1 when left out) and PORT (0: any free one) until "
      "stopped\n"
      "  --token-file PATH           Require the bearer token held in the "
      "file PATH (else QUORVANE_MCP_TOKEN's, if set)\n"
      "  --no-token                  Serve on a loopback address without an "
      "access token: every user of this machine can then act as you through "
      "the server\n"
      "  --max-sessions COUNT=64     Keep at most COUNT HTTP sessions open\n"
      "  --idle-timeout SECONDS=1800 End an HTTP session that has had no "
      "request for SECONDS\n"
      "  --database FILE|URI         Serve this SQLite file or PostgreSQL "
      "server: the database of every sql and schema call that names none, "
      "and its schema as resources\n"
      "  --database-only             Refuse the calls that name another "
      "database than --database\n"
      "\n");
  // Three ways to misplace the flag: on another subcommand, before any subcommand, and followed by
  // a separate word. A flag takes no such word as its value, so "x" is left over.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sql", "--serve"},
        std::vector<std::string>{"--serve"},
        std::vector<std::string>{"mcp", "--serve", "x"}}) {
    EXPECT_EQ(quorvane(args).exit_code, 2);
  }
  // Set to false, the flag is not set: the readiness line, nothing read.
  ProcessOptions waiting;
  // A serving program would answer this ping with an empty result for id 1, so the reply tells the
  // two modes apart.
  waiting.stdin_data = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  const ProcessResult unset = quorvane({"mcp", "--serve=false"}, waiting);
  EXPECT_EQ(unset.exit_code, 0);
  EXPECT_EQ(unset.out, MCP_REPLY);
}

TEST(CommandLine, ServeAnswersUntilTheEndOfInput) {
  ProcessOptions requests;
  requests.stdin_data =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
  // Serving goes on until the input ends, and that end is a normal one, with status 0. Without it
  // the program would go on waiting for a third request.
  requests.end_input = true;
  const ProcessResult result = quorvane({"mcp", "--serve"}, requests);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  EXPECT_EQ(result.err, "");
  // With no input there is nothing to answer, and the readiness line of plain mcp must not appear
  // either.
  const ProcessResult closed = quorvane({"mcp", "--serve"});
  EXPECT_EQ(closed.exit_code, 0);
  EXPECT_EQ(closed.out, "");
}

TEST(CommandLine, ServeRefusesAMessageOfTooManyValuesInBoundedMemory) {
  if (!testing::can_control_children()) {
    GTEST_SKIP() << "this system cannot limit a child's memory";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot start under a limit on address "
                  "space";
#endif
  // A valid 16 MiB request of five million empty objects, which a JSON
  // parser would build at over half a gigabyte; then a ping.
  std::string huge =
      R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"x":[{})";
  // Closes the array, params and the request. The loop adds three bytes at a time while they and
  // this tail still fit, so the message ends at most two bytes short of MAX_MESSAGE_BYTES and
  // never passes it. It must be refused for its number of values, not for its length.
  const std::string tail = "]}}";
  while (huge.size() + 3 + tail.size() <= MAX_MESSAGE_BYTES) huge += ",{}";
  huge += tail;
  ProcessOptions requests;
  requests.stdin_data =
      huge + "\n" + "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\n";
  requests.end_input = true;
  // A server that built every value and only then counted them would give the same answer, so this
  // limit is what tells the two apart. Set much higher it would prove nothing; set too low the
  // program could not start.
  requests.max_memory_bytes = size_t{700} * 1000 * 1000;
  const ProcessResult result = quorvane({"mcp", "--serve"}, requests);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The refusal carries a null id although the request had id 7. The ping after it is still
  // answered, so one refused message does not end the session.
  EXPECT_EQ(result.out,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,"
            "\"message\":\"Invalid Request: the message holds more than 10000 "
            "values\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":8,\"result\":{}}\n");
}

TEST(CommandLine, NoSubcommandRunsTheDemonstration) {
  const ProcessResult bare = quorvane({});
  const ProcessResult demo = quorvane({"demo"});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(demo.exit_code, 0);
  // Holds only while the demonstration prints the same text on each run; a time or a random value
  // in it would break this comparison.
  EXPECT_EQ(bare.out, demo.out);
  EXPECT_EQ(bare.err, "");
  // Two runs that both printed nothing would also be equal, so a piece of the real output is
  // looked for.
  EXPECT_NE(bare.out.find("[4/4]"), std::string::npos);
}

// The last line of `text`, without its line feed.
std::string last_line(std::string_view text) {
  // Takes off one line feed only, so text that ends in a blank line gives an empty result.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // Without a line feed rfind returns npos, and npos + 1 wraps round to 0, so a single line comes
  // back whole. "a\nb\n" gives "b", and so does "b".
  return std::string(text.substr(text.rfind('\n') + 1));
}

TEST(CommandLine, FailsWhenTheReaderOfStandardOutputHasGone) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"},    {"demo"}, {"legal"}, {"medical"},
      {"consensus"}, {"sql"},  {"mcp"},   {"mcp", "--serve"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    ProcessOptions options;
    // The reader takes nothing and goes away, so the child's writes fail.
    options.stdout_read_limit = 0;
    // Needed for `mcp --serve`, which prints nothing until a request arrives and would otherwise
    // have no write that could fail.
    options.stdin_data = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    options.end_input = true;
    const ProcessResult result = quorvane(command, options);
    // On POSIX systems SIGPIPE kills a writer by default, which would give neither this status nor
    // the message below.
    EXPECT_EQ(result.exit_code, 1);
#ifdef _WIN32
    // The system's own wording of the cause differs here, so only the part before it is compared.
    EXPECT_TRUE(last_line(result.err)
                    .starts_with("Error: failed writing to standard output: "))
        << result.err;
#else
    // Only the last line counts, so a command may have written other lines to standard error
    // before its output failed.
    EXPECT_EQ(last_line(result.err),
              "Error: failed writing to standard output: Broken pipe");
#endif
  }
}

TEST(CommandLine, FailsWhenStandardOutputCannotBeWritten) {
  // The device that is always full where the system has one, else a file
  // on a full volume.
  std::filesystem::path full = "/dev/full";
  // Declared outside the block because the path set there lies on this volume, which has to exist
  // until the last command has run.
  std::optional<testing::ScratchVolume> volume;
  if (!std::filesystem::exists(full)) {
    auto made =
        testing::ScratchVolume::make(testing::ScratchVolume::Kind::Full, 0);
    if (!made) GTEST_SKIP() << "no /dev/full; " << made.error();
    volume.emplace(std::move(*made));
    ASSERT_TRUE(volume->seal());
    full = volume->folder() / "report";
  }
  const std::vector<std::vector<std::string>> commands = {
      {"sql"}, {"demo"}, {"mcp"}, {"mcp", "--serve"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    ProcessOptions options;
    options.stdout_path = full;
    // Nothing asks for the input to end here, so `mcp --serve` has to stop because its reply could
    // not be written, not because its requests ran out.
    options.stdin_data = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    const ProcessResult result = quorvane(command, options);
    EXPECT_EQ(result.exit_code, 1);
    // Standard error is compared whole, so the failure must be reported once and with nothing
    // beside it.
    EXPECT_EQ(result.err,
              "Error: failed writing to standard output: No space left on "
              "device\n");
  }
}

}  // namespace
}  // namespace quorvane
