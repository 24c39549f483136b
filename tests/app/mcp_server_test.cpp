// The MCP session's replies, message by message, and the serving loop on
// streams that hand over the input in pieces of every size.
#include "app/mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "engine/hive/reasoning_hive.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sqlite_files.hpp"

namespace quorvane {
namespace {

// What `mcp --serve` holds a tool's text under by default.
constexpr uint64_t REPLY_LIMIT = uint64_t{1} << 20;

// What initialize tells the client's model.
const std::string INSTRUCTIONS =
    "Offline, rule-based specialists that run on this machine; nothing leaves "
    "it. sql turns a plain-language request into one read-only SQL statement: "
    "over a built-in two-table catalogue, or, given database (the path of a "
    "SQLite file or a PostgreSQL URI), over that database's own schema, whose "
    "rows execute returns "
    "(at most max_rows); or it checks and runs a statement of your own "
    "(statement), which the database itself must judge read-only. schema "
    "describes a database's tables, keys, row estimates and example values: "
    "read it before writing a statement. legal finds the Indian statutes "
    "(IPC to BNS 2023) a "
    "case narrative touches, with bail status and an audit hash. medical "
    "writes a SOAP note for a chief complaint with drug-interaction warnings. "
    "consensus posts a proposal to this session's blackboard and returns the "
    "agents' vote; each call posts a new artifact, which status counts.";

// The replies a fresh session writes for `messages`, one per line.
std::string replies_to(const std::vector<std::string>& messages) {
  // A new hive for each call keeps the cases independent: a consensus vote in one would otherwise
  // raise the artifact count that status reports in another. The session is built on the hive,
  // which is declared first and therefore outlives it.
  const ReasoningHive hive;
  McpSession session(hive, command_table(), REPLY_LIMIT);
  std::string replies;
  // handle appends to the same string, so the result keeps the order of the messages, and a
  // message without a reply adds nothing.
  for (const std::string& message : messages) session.handle(message, replies);
  return replies;
}

TEST(McpSession, ExactReplies) {
  struct Case {
    // Neither string has a line ending: the session is given a message already cut from its line,
    // and the newline that ends each reply is added in the comparison.
    std::string message, reply;
  };
  // The id comes back as sent, even in an error, if it could be read as a string or an integer;
  // otherwise the reply carries null. Bad text, a bad message, an unknown method and bad
  // parameters have separate codes. A tool that does not exist is a protocol error, while a wrong
  // argument to a real tool is a result with isError true, which the model can read. initialize
  // repeats the version asked for, here 2024-11-05, and answers 2025-11-25 when none is named.
  const Case
      cases
          [] =
              {
                  {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                   R"({"jsonrpc":"2.0","id":1,"result":{}})"},
                  {R"({"jsonrpc":"2.0","id":"a-\u00e9","method":"ping","params":{}})",
                   R"({"jsonrpc":"2.0","id":"a-é","result":{}})"},
                  {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
                   R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"quorvane","title":"Quorvane Reasoning Hive","version":"1.0.0"},"instructions":")" +
                       INSTRUCTIONS + R"("}})"},
                  {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{}})",
                   R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"quorvane","title":"Quorvane Reasoning Hive","version":"1.0.0"},"instructions":")" +
                       INSTRUCTIONS + R"("}})"},
                  {"{]",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the message is not JSON"}})"},
                  {"\"\xe9\"",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the message is not UTF-8"}})"},
                  {std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") +
                       '\0' + "x",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the message is not JSON"}})"},
                  {"null",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be a JSON object"}})"},
                  {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: \"id\" must be a string or an integer"}})"},
                  {R"({"jsonrpc":2,"id":4,"method":"ping"})",
                   R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\""}})"},
                  {R"({"jsonrpc":"2.0","method":null})",
                   R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: \"method\" must be a string"}})"},
                  {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":1})",
                   R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: \"params\" must be an object or an array"}})"},
                  {R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})",
                   R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
                  {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"demo"}})",
                   R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: no tool \"demo\""}})"},
                  {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"mcp","arguments":{"serve":true}}})",
                   R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"Invalid params: no tool \"mcp\""}})"},
                  {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"legal","arguments":{"query":"x"}}})",
                   R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"Error: unknown argument \"query\"; the tool \"legal\" takes: narrative\n"}],"isError":true}})"},
                  {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"sql","arguments":{"query":["x"]}}})",
                   R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"Error: argument \"query\" must be of type string\n"}],"isError":true}})"},
                  {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":7}})",
                   R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"Invalid params: \"name\" must be a string"}})"},
                  {R"({"jsonrpc":"2.0","id":12,"method":"ping","params":[]})",
                   R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"Invalid params: \"params\" must be an object"}})"},
                  {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"status","arguments":null}})", R"({"jsonrpc":"2.0","id":13,"result":{"content":[{"type":"text","text":"==================================================================\n   QUORVANE DESKTOP STUDIO & REASONING HIVE — STATUS   \n==================================================================\n[+] Air-Gapped Status         : true (Zero External Telemetry)\n[+] Multi-Agent Blackboard    : 0 artifacts posted\n[+] BNS 2023 Legal Statutes   : 4 active sections indexed\n[+] Text-to-SQL Schema Tables : 2 tables guarded\n[+] Medical Drug Rules        : 3 interaction pairs loaded\n==================================================================\n"}],"structuredContent":{"air_gapped":true,"blackboard_artifacts":0,"legal_sections":4,"schema_tables_guarded":2,"drug_rules":3},"isError":false}})"},
              };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Compares the text byte for byte, so the order of the keys and the escaping are fixed too,
    // which a comparison of parsed JSON would not notice.
    EXPECT_EQ(replies_to({c.message}), c.reply + "\n");
  }
}

TEST(McpSession, NestingDeeperThanSixtyFourLevelsIsRefused) {
  // The message object and its params are two levels, so depth - 2 arrays make up the rest: 62 of
  // them for a depth of 64. The innermost value is a string holding an opening bracket and brace,
  // which must not be counted as levels. `depth` must be at least 2, or the subtraction gives a
  // huge count.
  const auto nested = [](int depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" +
           std::string(static_cast<size_t>(depth - 2), '[') + "\"[{\"" +
           std::string(static_cast<size_t>(depth - 2), ']') + "}}";
  };
  EXPECT_EQ(replies_to({nested(64)}),
            std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})") + "\n");
  // One level more is refused as a parse error, and its id is null although the message has id 1,
  // because the message is rejected before its fields are used.
  EXPECT_EQ(
      replies_to({nested(65)}),
      std::string(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the message nests deeper than 64 levels"}})") +
          "\n");
}

TEST(McpSession, NotificationsAndResponsesGetNoReply) {
  // Without an id there is nobody to answer, so even what would be an error in a request stays
  // silent: an unknown method, params of the wrong kind, a tool call without its arguments. All
  // the messages go to one session, and a single reply to one of them would make the string
  // non-empty.
  EXPECT_EQ(
      replies_to({
          R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","method":"unknown"})",
          R"({"jsonrpc":"2.0","method":"ping","params":[]})",
          R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"consensus"}})",
          // Responses, which this server never asked for.
          R"({"jsonrpc":"2.0","id":5,"result":{}})",
          R"({"jsonrpc":"2.0","id":"x","error":{"code":-1,"message":"no"}})",
          R"({"jsonrpc":"2.0","id":null,"result":null})",
      }),
      "");
}

TEST(McpSession, ToolTextIsTheReport) {
  // Every character JSON escapes, and some it does not.
  const std::string narratives[] = {"murder \"x\"", "a\\b\nc\rd\te",
                                    std::string("\0\x01\x1f\x7f", 4),
                                    "théft — ✓ \xf0\x9f\x98\x80", ""};
  for (const std::string& narrative : narratives) {
    SCOPED_TRACE(narrative);
    const ReasoningHive hive;
    McpSession session(hive, command_table(), REPLY_LIMIT);
    // The request is built and dumped by the JSON library, so the narrative is escaped by code
    // independent of the session's own writer.
    const nlohmann::json request = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params",
         {{"name", "legal"}, {"arguments", {{"narrative", narrative}}}}}};
    std::string replies;
    session.handle(request.dump(), replies);
    // A newline ends a message on the wire, so a narrative's own line break must leave the session
    // escaped. A raw one would make the count 2 and cut the reply in two for a client.
    ASSERT_EQ(std::ranges::count(replies, '\n'), 1);
    const auto reply = nlohmann::json::parse(replies);
    std::ostringstream report;
    // The expected report comes from calling the legal report directly on a second hive, so
    // nothing the session did to its own hive can influence what it is compared with.
    const ReasoningHive other;
    const LegalTriage triage = run_legal_report(other, narrative, report);
    EXPECT_EQ(reply["result"]["content"][0]["text"], report.str());
    // The hash has to be the same from both hives, so it must not depend on the run that produced
    // it.
    EXPECT_EQ(reply["result"]["structuredContent"]["audit_hash"],
              triage.audit_hash);
  }
}

TEST(McpSession, SqlOverADatabaseTakesTheCommandsOptions) {
  testing::TempDir folder;
  const std::string path = (folder.path() / "shop.db").string();
  // Two rows against max_rows 1 make sure that one is left out, so the note about it is part of
  // the text being compared.
  testing::make_sqlite_database(
      path,
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO customers VALUES (1, 'Asha'), (2, 'Ravi');");
  // "active" names nothing of this schema: the one word not understood.
  const nlohmann::json arguments = {{"query", "show all active customers"},
                                    {"database", path},
                                    {"execute", true},
                                    {"format", "csv"},
                                    {"max_rows", 1}};
  const nlohmann::json request = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", {{"name", "sql"}, {"arguments", arguments}}}};
  const auto reply = nlohmann::json::parse(replies_to({request.dump()}));

  // The text is what the command writes when nothing is split off to
  // standard output: the report, the rows, the note on the rows left out.
  const ReasoningHive hive;
  // Repeats the tool call as the command line would give it: values are text and the option is
  // spelled max-rows, where the tool takes typed JSON and max_rows. Both routes must end in the
  // same options, so an argument added to the call above has to be added here as well.
  OptionValues options(find_command(command_table(), "sql")->options);
  options.set("query", "show all active customers");
  options.set("database", path);
  options.set("execute", "true");
  options.set("format", "csv");
  options.set("max-rows", "1");
  std::ostringstream report;
  // OptionNaming::ToolArgument makes the handler speak of arguments as the tool does. Everything
  // it writes goes to the one stream `report`, as in the session.
  ASSERT_TRUE(find_command(command_table(), "sql")
                  ->handler(CommandCall{.hive = hive,
                                        .options = options,
                                        .out = report,
                                        .naming = OptionNaming::ToolArgument})
                  .has_value());
  const auto& result = reply["result"];
  EXPECT_EQ(result["content"][0]["text"], report.str());
  // Equal texts alone could both lack the rows; this shows that the statement really ran and
  // returned one.
  EXPECT_NE(report.str().find("Asha"), std::string::npos);
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["structuredContent"]["database"], path);
  EXPECT_EQ(result["structuredContent"]["dialect"], "Sqlite");
  EXPECT_EQ(result["structuredContent"]["tables_referenced"],
            nlohmann::json::array({"customers"}));
  // How the question was read: each part with its words, none when implied.
  EXPECT_EQ(
      result["structuredContent"]["reading"],
      nlohmann::json::parse(
          R"([{"role":"Column","sql":"name","words":""},)"
          R"({"role":"Table","sql":"\"customers\"","words":"customers"}])"));
  EXPECT_EQ(result["structuredContent"]["unread_words"],
            nlohmann::json::array({"active"}));

  // What the command refuses is an error result with the message.
  const nlohmann::json without = {
      {"jsonrpc", "2.0"},
      {"id", 2},
      {"method", "tools/call"},
      {"params", {{"name", "sql"}, {"arguments", {{"execute", true}}}}}};
  // `execute` means nothing for the built-in catalogue, so the call is turned down for want of a
  // database even though it gives no query either.
  const auto refused = nlohmann::json::parse(replies_to({without.dump()}));
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"],
            "Error: argument \"execute\" needs \"database\"\n");
  // An error result has no structured part, so a client cannot mistake a half-filled object for an
  // answer.
  EXPECT_FALSE(refused["result"].contains("structuredContent"));

  // So is a question of which nothing names the database: the text is the
  // opening lines and the error.
  const nlohmann::json unknown = {
      {"jsonrpc", "2.0"},
      {"id", 3},
      {"method", "tools/call"},
      {"params",
       {{"name", "sql"},
        {"arguments", {{"query", "hello"}, {"database", path}}}}}};
  // The question fails only after the handler has begun to write, so the text keeps those first
  // lines and the error is added after them.
  const auto failed = nlohmann::json::parse(replies_to({unknown.dump()}));
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"],
            "[*] Synthesizing Production SQL from Natural Language...\n"
            "[+] Natural Language Input    : \"hello\"\n"
            "[+] Database                  : \"" +
                path +
                "\"\n"
                "Error: nothing in the question names a table, a column or a "
                "value of the database\n");
  EXPECT_FALSE(failed["result"].contains("structuredContent"));

  // An argument of the wrong type or out of range is an error result that
  // names the argument as the model wrote it, so that it can mend the call.
  struct Bad {
    // The arguments object of the call, exactly as a model would send it, including wrong types
    // that the command line could not express.
    nlohmann::json arguments;
    // The message without the "Error: " in front and the line ending, which are added when the
    // expected result is built.
    std::string text;
  };
  // Types are checked strictly: "5" is not taken for 5, nor "yes" for true. 18446744073709551615
  // is an integer in JSON, so it passes the check of its type and is refused later as a value. The
  // hyphenated max-rows, right on the command line, is unknown here, and the message lists the
  // names that are accepted.
  const Bad bad_calls[] = {
      {{{"max_rows", "5"}}, "argument \"max_rows\" must be of type integer"},
      {{{"max_rows", 1.5}}, "argument \"max_rows\" must be of type integer"},
      {{{"max_rows", -1}}, "argument \"max_rows\" must be 0 or more: -1"},
      {{{"max_rows", 18446744073709551615U}},
       "argument \"max_rows\" not a whole number: 18446744073709551615"},
      {{{"timeout", 0}},
       "argument \"timeout\" must be from 1 to 1000000000: 0"},
      {{{"execute", "yes"}}, "argument \"execute\" must be of type boolean"},
      {{{"query", nullptr}}, "argument \"query\" must be of type string"},
      {{{"format", "xml"}},
       "argument \"format\" not one of the allowed values (table, csv, json): "
       "xml"},
      {{{"database", "x.db"}, {"max_rows", 5}},
       "argument \"max_rows\" needs \"execute\""},
      {{{"max-rows", 5}},
       "unknown argument \"max-rows\"; the tool \"sql\" takes: query, "
       "database, execute, format, max_rows, timeout, statement"},
  };
  for (const Bad& bad : bad_calls) {
    SCOPED_TRACE(bad.arguments.dump());
    const nlohmann::json call = {
        {"jsonrpc", "2.0"},
        {"id", 3},
        {"method", "tools/call"},
        {"params", {{"name", "sql"}, {"arguments", bad.arguments}}}};
    const auto answer = nlohmann::json::parse(replies_to({call.dump()}));
    const nlohmann::json expected = {
        {"content",
         {{{"type", "text"}, {"text", "Error: " + bad.text + "\n"}}}},
        {"isError", true}};
    // Comparing the whole result, not just its text, also proves that no other field such as
    // structuredContent came with the error.
    EXPECT_EQ(answer["result"], expected);
  }
}

TEST(McpSession, ToolListFollowsTheTable) {
  const auto reply = nlohmann::json::parse(
      replies_to({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}));
  // Collected in the order listed and compared at the end. That comparison also catches an empty
  // list, for which the loop would check nothing.
  std::vector<std::string> names;
  for (const auto& tool : reply["result"]["tools"]) {
    names.push_back(tool["name"]);
    const Command* command = find_command(command_table(), names.back());
    ASSERT_NE(command, nullptr);
    // A command may have a description written for the model; when that is empty, its command-line
    // help is used instead.
    EXPECT_EQ(tool["description"], command->tool_description.empty()
                                       ? command->help
                                       : command->tool_description);
    EXPECT_EQ(tool["outputSchema"],
              nlohmann::json::parse(command->tool_output_schema));
    for (const OptionSpec& option : command->options) {
      std::string name(option.long_name);
      // Tool arguments use underscores where long options have hyphens, so max-rows is looked up
      // as max_rows.
      std::ranges::replace(name, '-', '_');
      const auto& property = tool["inputSchema"]["properties"][name];
      if (option.kind == OptionKind::Text) {
        EXPECT_EQ(property["type"], "string");
        // A schema without "default" reads as empty here, which matches an option whose default is
        // empty; any other default must be stated.
        EXPECT_EQ(property.value("default", ""), option.default_value);
      }
    }
  }
  // Adding, removing or reordering a command that is offered as a tool means changing this list.
  EXPECT_EQ(names, (std::vector<std::string>{"status", "sql", "schema", "legal",
                                             "medical", "consensus"}));
}

// Streams that hand over `input` `piece` bytes at a time and record what is
// written. Like a client that sends no more until it has a reply, read
// number `wait_at_read` (from 1) notes whether `awaited` has been written
// by then; a real client would wait for it for ever.
struct FakeStreams {
  std::string input{};
  // An upper bound on one read; the caller's buffer or the end of the input can make it smaller.
  size_t piece = 1;
  // Reads are counted from 1, so the default 0 matches none and the check is off.
  size_t wait_at_read = 0;
  std::string awaited{};
  // A default error_code means success; set to an error, it makes every write fail.
  std::error_code write_error{};

  // Offset of the first input byte not yet handed over.
  size_t at = 0;
  size_t reads = 0;
  bool awaited_missing = false;
  std::string output{};
  size_t writes = 0;

  // Both functions hold a pointer to this object, so it must stay alive and in place for as long
  // as the streams are used.
  ByteStreams streams() {
    return {
        .read = [this](std::span<char> buffer)
            -> tl::expected<size_t, std::error_code> {
          // The check comes before any byte is handed over, at the moment when a real client would
          // still be holding the rest back.
          if (++reads == wait_at_read) {
            awaited_missing = output.find(awaited) == std::string::npos;
          }
          // Once the input is used up this is 0, which is how a read reports the end of the
          // stream.
          const size_t count =
              std::min({piece, buffer.size(), input.size() - at});
          std::copy_n(input.data() + at, count, buffer.data());
          at += count;
          return count;
        },
        .write = [this](std::span<const char> bytes) -> std::error_code {
          // Counted before the error is looked at, so a failed attempt shows in `writes` while
          // `output` stays as it was.
          ++writes;
          if (write_error) return write_error;
          output.append(bytes.data(), bytes.size());
          return {};
        },
        .claim_port = {},
    };
  }
};

// Takes the fake by reference so that the caller can look at its counters and flags after the run.
std::string serve(FakeStreams& fake) {
  const ReasoningHive hive;
  McpSession session(hive, command_table(), REPLY_LIMIT);
  const ByteStreams streams = fake.streams();
  const Result<void> served = serve_mcp(session, streams);
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
  // function that returns a string. The message is evaluated only on failure, when there is an
  // error to read.
  EXPECT_TRUE(served.has_value()) << served.error().message();
  return fake.output;
}

// Has no line ending, so each test can choose LF, CRLF or none at all.
std::string ping(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"ping"})";
}
// Includes the newline, unlike ping, because the server ends every reply with one; expected
// outputs can be joined as they are.
std::string pong(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})" +
         "\n";
}

TEST(ServeMcp, LinesInPiecesOfEverySize) {
  // Mixes what the reader must cope with: LF and CRLF endings, an empty line, a notification that
  // gets no reply, and a last message that ends with the input instead of a newline.
  const std::string input = ping(1) + "\n" + ping(2) + "\r\n\n" + ping(3) +
                            "\n" + R"({"jsonrpc":"2.0","method":"x"})" + "\n" +
                            ping(4);
  // A ping with a one-digit id is 40 bytes, so a piece of 40 ends right before the first newline.
  // Pieces of 1 split every CRLF, and the largest offers everything at once.
  for (const size_t piece :
       {size_t{1}, size_t{2}, size_t{7}, size_t{40}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    FakeStreams fake{.input = input, .piece = piece};
    EXPECT_EQ(serve(fake), pong(1) + pong(2) + pong(3) + pong(4));
  }
}

TEST(ServeMcp, RepliesAreWrittenBeforeWaitingForMoreInput) {
  // The second read completes the first line; the client sends the rest
  // only once it has the reply, which must therefore be out before the
  // server waits for more input.
  FakeStreams fake{.input = ping(1) + "\n" + ping(2) + "\n",
                   .piece = 30,
                   .wait_at_read = 3,
                   .awaited = pong(1)};
  EXPECT_EQ(serve(fake), pong(1) + pong(2));
  // Checked apart from the output, which would be the same if both replies were written together
  // at the end.
  EXPECT_FALSE(fake.awaited_missing);
}

TEST(ServeMcp, TheLongestMessageAndOneByteMore) {
  // A ping padded with blanks, which JSON allows, to the limit exactly.
  std::string longest = ping(1);
  // The line ending is not part of the limit: the text alone is MAX_MESSAGE_BYTES long, and adding
  // LF or CRLF still leaves it acceptable.
  longest.append(MAX_MESSAGE_BYTES - longest.size(), ' ');
  const std::string refusal =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: the message is longer than 16777216 bytes and was skipped"}})"
      "\n";
  struct Case {
    std::string name, input, output;
  };
  // A message that is too long costs one refusal, however far it goes over, and the one after it
  // is answered as usual, so the reader has to skip to the next newline. In the last case no
  // newline follows, and the refusal must come at the end of the input.
  const Case cases[] = {
      {"longest", longest + "\n" + ping(2) + "\n", pong(1) + pong(2)},
      {"longest with CR", longest + "\r\n" + ping(2) + "\n", pong(1) + pong(2)},
      {"one byte more", longest + " \n" + ping(2) + "\n", refusal + pong(2)},
      {"much more", longest + longest + "\n" + ping(2) + "\n",
       refusal + pong(2)},
      {"one byte more at the end", ping(2) + "\n" + longest + " ",
       pong(2) + refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStreams fake{.input = c.input, .piece = 65536};
    EXPECT_EQ(serve(fake), c.output);
  }
}

TEST(ServeMcp, StopsWhenTheOutputCannotBeWritten) {
  // Each read completes a line; the failure of the first write ends the
  // serving.
  std::string input;
  // Even the longest line, for id 100, is 43 bytes, below the piece of 64, so no read passes
  // without a complete message. A loop that went on after the failure would show up in the
  // counters.
  for (int id = 1; id <= 100; ++id) input += ping(id) + "\n";
  FakeStreams fake{.input = input, .piece = 64};
  fake.write_error = std::make_error_code(std::errc::no_space_on_device);
  // Does not go through the serve helper, because that one expects the run to succeed.
  const ReasoningHive hive;
  McpSession session(hive, command_table(), REPLY_LIMIT);
  const ByteStreams streams = fake.streams();
  const Result<void> served = serve_mcp(session, streams);
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().message(),
            "failed writing to standard output: No space left on device");
  // One attempt and no retry: after the failure the loop neither writes the remaining replies nor
  // reads further, though most of the input is still waiting.
  EXPECT_EQ(fake.writes, 1U);
  EXPECT_EQ(fake.reads, 1U);
}

}  // namespace
}  // namespace quorvane
