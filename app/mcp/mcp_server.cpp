#include "app/mcp/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/mcp/json_text.hpp"
#include "app/mcp/plain_json.hpp"
#include "app/mcp/tool_result.hpp"
#include "common/build_version.hpp"
#include "common/text.hpp"

namespace quorvane {
namespace {

// Requests are only read, so their members may be kept in any order;
// replies keep their members in the order written.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The revisions of the protocol this server speaks, newest first; the
// newest is the answer to a client asking for any other.
constexpr std::array<std::string_view, 4> PROTOCOL_REVISIONS = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view NULL_ID = "null";

// What the initialize result tells the client's model about the tools.
constexpr std::string_view INSTRUCTIONS =
    "Offline, rule-based specialists that run on this machine; nothing "
    "leaves it. sql turns a plain-language request into one read-only SQL "
    "statement: over a built-in two-table catalogue, or, given database (the "
    "path of a SQLite file or a PostgreSQL URI), over that database's own "
    "schema, whose rows "
    "execute returns (at most max_rows); or it checks and runs a statement "
    "of your own (statement), which the database itself must judge "
    "read-only. schema describes a database's tables, keys, row estimates "
    "and example values: read it before writing a statement. legal finds "
    "the Indian statutes "
    "(IPC to BNS 2023) a case narrative touches, with bail status and an "
    "audit hash. medical writes a SOAP note for a chief complaint with "
    "drug-interaction warnings. consensus posts a proposal to this "
    "session's blackboard and returns the agents' vote; each call posts a "
    "new artifact, which status counts.";

// What a bound server adds to the instructions and to the descriptions of
// the tools that take a database.
std::string bound_sentence(const DatabaseBinding& binding) {
  return " This server serves the database \"" + binding.shown +
         "\" (dialect " + binding.dialect + "): leave database out to use it" +
         (binding.pinned ? "; no other database may be named."
                         : ", or name another.");
}

std::string instructions(const std::optional<DatabaseBinding>& binding) {
  std::string text(INSTRUCTIONS);
  if (binding) {
    text += bound_sentence(*binding);
    if (binding->resources) {
      text +=
          " Its schema is also offered as resources: one for the whole "
          "schema and one per table.";
    }
  }
  return text;
}

// How much standard input is read at a time.
constexpr size_t READ_BYTES = size_t{64} * 1024;

// Replies waiting past this size are written before more lines are handled.
// A batch this small fits in the pipe or socket to the client, so its write
// returns at once and the client reads it while the next lines are
// answered, where a batch per read of input would make the server wait on
// every write.
constexpr size_t REPLY_FLUSH_BYTES = size_t{16} * 1024;

struct RpcError {
  int code = 0;
  std::string message;
};

// Arrays and objects nested deeper than this are refused before parsing: a
// 16 MiB line of brackets would otherwise take over a gigabyte to hold.
constexpr int MAX_NESTING = 64;

// Messages holding more values than this are refused before parsing. Every
// request this server answers holds a few dozen; the bound keeps what one
// message may cost to hold near a megabyte, where a 16 MiB line of empty
// objects would otherwise take over half a gigabyte.
constexpr size_t MAX_VALUES = 10'000;

// The refusal of a message whose shape no parser should build: arrays and
// objects nested deeper than MAX_NESTING, or more than MAX_VALUES values,
// counted as the brackets that open arrays and objects and the commas that
// separate their members. Nothing when the shape is acceptable; what is
// inside JSON strings does not count.
std::optional<RpcError> refused_shape(std::string_view text) {
  int depth = 0;
  size_t values = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_NESTING) {
        return RpcError{PARSE_ERROR,
                        "Parse error: the message nests deeper than " +
                            std::to_string(MAX_NESTING) + " levels"};
      }
      ++values;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      ++values;
    }
  }
  if (values > MAX_VALUES) {
    return RpcError{INVALID_REQUEST,
                    "Invalid Request: the message holds more than " +
                        std::to_string(MAX_VALUES) + " values"};
  }
  return std::nullopt;
}

// The document a message holds, or why it has none: the error and its
// message. Most requests are plain JSON, which its own reader takes several
// times faster than the general parser.
tl::expected<Json, RpcError> parse_message(std::string_view message) {
  static_assert(PLAIN_JSON_MAX_DEPTH <= MAX_NESTING,
                "what the plain reader takes is never too deep");
  if (!is_valid_utf8(message)) {
    return tl::unexpected(
        RpcError{PARSE_ERROR, "Parse error: the message is not UTF-8"});
  }
  if (std::optional<RpcError> refusal = refused_shape(message)) {
    return tl::unexpected(std::move(*refusal));
  }
  if (std::optional<Json> plain = parse_plain_json(message)) {
    return std::move(*plain);
  }
  // The JSON library takes a NUL byte for the end of its input, so that a
  // message with one would be read only up to it; no JSON text holds one.
  if (message.find('\0') == std::string_view::npos) {
    Json document = Json::parse(message, nullptr, false);
    if (!document.is_discarded()) return document;
  }
  return tl::unexpected(
      RpcError{PARSE_ERROR, "Parse error: the message is not JSON"});
}

// JSON text of any value; text that is not UTF-8 (which a parsed request
// cannot hold) is replaced rather than thrown on.
template <typename Value>
std::string to_json_text(const Value& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_result(std::string& replies, std::string_view id,
                   std::string_view result) {
  replies += R"({"jsonrpc":"2.0","id":)";
  replies += id;
  replies += R"(,"result":)";
  replies += result;
  replies += "}\n";
}

void append_error(std::string& replies, std::string_view id,
                  const RpcError& error) {
  replies += R"({"jsonrpc":"2.0","id":)";
  replies += id;
  replies += R"(,"error":{"code":)";
  replies += std::to_string(error.code);
  replies += R"(,"message":)";
  append_json_string(replies, error.message);
  replies += "}}\n";
}

std::string argument_name(const OptionSpec& spec) {
  return option_name(spec, OptionNaming::ToolArgument);
}

std::string_view json_type(OptionKind kind) {
  switch (kind) {
    case OptionKind::Integer:
      return "integer";
    case OptionKind::Flag:
      return "boolean";
    case OptionKind::Text:
      break;
  }
  return "string";
}

OrderedJson input_schema(const Command& command) {
  const OptionValues defaults(command.options);
  OrderedJson properties = OrderedJson::object();
  for (const OptionSpec& spec : command.options) {
    if (!spec.tool_argument) continue;
    OrderedJson property = {{"type", json_type(spec.kind)}};
    if (!spec.tool_description.empty()) {
      property["description"] = spec.tool_description;
    }
    if (!spec.choices.empty()) property["enum"] = spec.choices;
    if (spec.kind == OptionKind::Integer) {
      if (spec.minimum != std::numeric_limits<int64_t>::min()) {
        property["minimum"] = spec.minimum;
      }
      if (spec.maximum != std::numeric_limits<int64_t>::max()) {
        property["maximum"] = spec.maximum;
      }
    }
    // An empty default means the option is simply absent (sql's database).
    if (spec.kind == OptionKind::Flag) {
      property["default"] = false;
    } else if (spec.kind == OptionKind::Integer) {
      property["default"] = defaults.integer(spec.long_name);
    } else if (!spec.default_value.empty()) {
      property["default"] = spec.default_value;
    }
    properties[argument_name(spec)] = std::move(property);
  }
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"additionalProperties", false}};
}

// Whether the command takes a database as a tool argument.
bool takes_database(const Command& command) {
  return std::ranges::any_of(command.options, [](const OptionSpec& spec) {
    return spec.tool_argument && spec.long_name == "database";
  });
}

std::string tool_list(std::span<const Command> table,
                      const std::optional<DatabaseBinding>& binding) {
  OrderedJson tools = OrderedJson::array();
  for (const Command& command : table) {
    if (command.tool_handler == nullptr) continue;
    // Everything runs on this machine: no tool reaches an open world.
    const bool read_only = !command.tool_changes_session;
    OrderedJson annotations = {{"title", command.tool_title},
                               {"readOnlyHint", read_only}};
    if (!read_only) annotations["destructiveHint"] = false;
    annotations["idempotentHint"] = read_only;
    annotations["openWorldHint"] = false;
    std::string description(command.tool_description.empty()
                                ? command.help
                                : command.tool_description);
    if (binding && takes_database(command)) {
      description += bound_sentence(*binding);
    }
    tools.push_back(
        {{"name", command.name},
         {"title", command.tool_title},
         {"description", description},
         {"inputSchema", input_schema(command)},
         {"outputSchema", OrderedJson::parse(command.tool_output_schema)},
         {"annotations", std::move(annotations)}});
  }
  return to_json_text(OrderedJson{{"tools", std::move(tools)}});
}

tl::expected<std::string, RpcError> initialize(
    const Json& params, const std::optional<DatabaseBinding>& binding) {
  std::string_view revision = PROTOCOL_REVISIONS.front();
  const auto asked = params.find("protocolVersion");
  if (asked != params.end() && asked->is_string()) {
    const auto& text = asked->get_ref<const std::string&>();
    if (std::ranges::find(PROTOCOL_REVISIONS, text) !=
        PROTOCOL_REVISIONS.end()) {
      revision = text;
    }
  }
  OrderedJson capabilities = {{"tools", {{"listChanged", false}}}};
  if (binding && binding->resources) {
    capabilities["resources"] = {{"listChanged", false}};
  }
  const OrderedJson result = {
      {"protocolVersion", revision},
      {"capabilities", std::move(capabilities)},
      {"serverInfo",
       {{"name", "quorvane"},
        {"title", "Quorvane Reasoning Hive"},
        {"version", std::string(build_version())}}},
      {"instructions", instructions(binding)},
  };
  return to_json_text(result);
}

tl::unexpected<RpcError> invalid_params(std::string message) {
  return tl::unexpected(RpcError{INVALID_PARAMS, std::move(message)});
}

// Records the value an argument gives its option in `values`, or says why
// it cannot give one.
Result<void> set_argument(const OptionSpec& spec, const std::string& name,
                          const Json& value, OptionValues& values) {
  const auto wrong_type = [&] {
    return fail("argument \"" + name + "\" must be of type " +
                std::string(json_type(spec.kind)));
  };
  const auto refused = [&](const std::string& refusal) {
    return fail("argument \"" + name + "\" " + refusal);
  };
  switch (spec.kind) {
    case OptionKind::Text: {
      if (!value.is_string()) return wrong_type();
      const auto& text = value.get_ref<const std::string&>();
      if (std::string refusal = check_value(spec, text); !refusal.empty()) {
        return refused(refusal);
      }
      values.set(spec.long_name, text);
      return {};
    }
    case OptionKind::Integer: {
      if (!value.is_number_integer()) return wrong_type();
      const bool fits = !value.is_number_unsigned() ||
                        value.get<uint64_t>() <=
                            uint64_t{std::numeric_limits<int64_t>::max()};
      if (!fits) return refused("not a whole number: " + to_json_text(value));
      const auto number = value.get<int64_t>();
      if (std::string refusal = check_integer(spec, number); !refusal.empty()) {
        return refused(refusal);
      }
      values.set_integer(spec.long_name, number);
      return {};
    }
    case OptionKind::Flag:
      if (!value.is_boolean()) return wrong_type();
      if (value.get<bool>()) values.set(spec.long_name, "true");
      return {};
  }
  return wrong_type();
}

// The names of a command's tool arguments, as a list for a message.
std::string argument_names(const Command& command) {
  std::string names;
  for (const OptionSpec& spec : command.options) {
    if (!spec.tool_argument) continue;
    if (!names.empty()) names += ", ";
    names += argument_name(spec);
  }
  return names.empty() ? "none" : names;
}

// The values a tool call's arguments give the command's options: an error
// of the protocol when "arguments" is no object, else a result that says
// what is wrong with an argument, which the model can mend.
tl::expected<Result<OptionValues>, RpcError> parse_arguments(
    const Command& command, const Json& params,
    const std::optional<DatabaseBinding>& binding) {
  OptionValues values(command.options);
  const auto arguments = params.find("arguments");
  if (arguments == params.end() || arguments->is_null()) return values;
  if (!arguments->is_object()) {
    return invalid_params("Invalid params: \"arguments\" must be an object");
  }
  for (const auto& [name, value] : arguments->items()) {
    const auto spec = std::ranges::find_if(
        command.options, [&name = name](const OptionSpec& option) {
          return option.tool_argument && argument_name(option) == name;
        });
    if (spec == command.options.end()) {
      return fail("unknown argument \"" + name + "\"; the tool \"" +
                  std::string(command.name) +
                  "\" takes: " + argument_names(command));
    }
    if (auto set = set_argument(*spec, name, value, values); !set) {
      return tl::unexpected(std::move(set.error()));
    }
  }
  // A bound server's database stands in for the one left out.
  if (binding && takes_database(command)) {
    if (!values.given("database")) {
      values.set("database", binding->location);
    } else if (binding->pinned &&
               values.text("database") != binding->location) {
      return fail("argument \"database\": this server serves only \"" +
                  binding->shown + "\"; leave database out");
    }
  }
  if (auto needs = values.check_needs(OptionNaming::ToolArgument); !needs) {
    return tl::unexpected(std::move(needs.error()));
  }
  return values;
}

// The result of a tool call whose arguments were refused: an error result
// the model can read and mend its call by.
std::string refused_arguments(const Error& error) {
  std::string result = R"({"content":[{"type":"text","text":)";
  append_json_string(result, "Error: " + error.message() + "\n");
  result += R"(}],"isError":true})";
  return result;
}

// The tool call `params` asks for, with its arguments read; a result at
// once when its arguments are refused; a protocol error when it names no
// tool or its params are malformed.
tl::expected<std::variant<ToolCall, std::string>, RpcError> read_call(
    std::span<const Command> table, const Json& params,
    const std::optional<DatabaseBinding>& binding) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    return invalid_params("Invalid params: \"name\" must be a string");
  }
  const std::string& tool = name->get_ref<const std::string&>();
  const Command* command = find_command(table, tool);
  if (command == nullptr || command->tool_handler == nullptr) {
    return invalid_params("Invalid params: no tool \"" + tool + "\"");
  }
  auto values = parse_arguments(*command, params, binding);
  if (!values) return tl::unexpected(std::move(values.error()));
  if (!*values) return refused_arguments(values->error());
  ToolCall call{.id = {},
                .command = command,
                .options = std::move(**values),
                .progress_token = {}};
  const auto meta = params.find("_meta");
  if (meta != params.end() && meta->is_object()) {
    const auto token = meta->find("progressToken");
    if (token != meta->end() &&
        (token->is_string() || token->is_number_integer())) {
      call.progress_token = to_json_text(*token);
    }
  }
  return call;
}

// A message's id (as JSON text; null for a notification), method and
// params, once their types are checked.
struct Envelope {
  std::string id;
  bool is_request = false;
  const Json* method = nullptr;
  const Json* params = nullptr;  // none when the message has none
};

// Why a message's envelope is refused, and the id the refusal answers.
struct EnvelopeRefusal {
  std::string id;
  RpcError error;
};

tl::expected<Envelope, EnvelopeRefusal> read_envelope(const Json& request) {
  Envelope envelope{.id = std::string(NULL_ID)};
  const auto refuse = [&](std::string_view message) {
    return tl::unexpected(EnvelopeRefusal{
        envelope.id, RpcError{INVALID_REQUEST, std::string(message)}});
  };
  if (const auto id = request.find("id"); id != request.end()) {
    if (!id->is_string() && !id->is_number_integer()) {
      return refuse("Invalid Request: \"id\" must be a string or an integer");
    }
    envelope.is_request = true;
    envelope.id.clear();
    if (id->is_string()) {
      append_json_string(envelope.id, id->get_ref<const std::string&>());
    } else {
      envelope.id = to_json_text(*id);
    }
  }
  const auto version = request.find("jsonrpc");
  if (version == request.end() || *version != "2.0") {
    return refuse("Invalid Request: \"jsonrpc\" must be \"2.0\"");
  }
  const auto method = request.find("method");
  if (method == request.end() || !method->is_string()) {
    return refuse("Invalid Request: \"method\" must be a string");
  }
  envelope.method = &*method;
  if (const auto params = request.find("params"); params != request.end()) {
    if (!params->is_object() && !params->is_array()) {
      return refuse(
          "Invalid Request: \"params\" must be an object or an array");
    }
    envelope.params = &*params;
  }
  return envelope;
}

// What a notification asks of this server: only a cancellation asks
// anything, naming the request it cancels.
McpInput read_notification(const Json& method, const Json* params) {
  if (method != "notifications/cancelled" || params == nullptr ||
      !params->is_object()) {
    return {};
  }
  const auto id = params->find("requestId");
  if (id == params->end() || (!id->is_string() && !id->is_number_integer())) {
    return {};
  }
  std::string id_text;
  if (id->is_string()) {
    append_json_string(id_text, id->get_ref<const std::string&>());
  } else {
    id_text = to_json_text(*id);
  }
  return McpInput{.call = std::nullopt, .cancelled = std::move(id_text)};
}

// Answers a request, or hands back the tool call it asks for.
// The resources/list result of a bound server.
tl::expected<std::string, RpcError> list_resources(ResourceSource& source) {
  auto listed = source.list();
  if (!listed) {
    return tl::unexpected(RpcError{
        INTERNAL_ERROR, "Internal error: " + listed.error().message()});
  }
  OrderedJson resources = OrderedJson::array();
  for (const McpResource& resource : *listed) {
    resources.push_back({{"uri", resource.uri},
                         {"name", resource.name},
                         {"title", resource.title},
                         {"description", resource.description},
                         {"mimeType", resource.mime_type}});
  }
  return to_json_text(OrderedJson{{"resources", std::move(resources)}});
}

// The resources/read result of a bound server; -32002 for a resource there
// is not, as the protocol asks.
tl::expected<std::string, RpcError> read_resource(ResourceSource& source,
                                                  const Json& params) {
  const auto uri = params.find("uri");
  if (uri == params.end() || !uri->is_string()) {
    return invalid_params("Invalid params: \"uri\" must be a string");
  }
  const auto& text = uri->get_ref<const std::string&>();
  auto contents = source.read(text);
  if (!contents) {
    return tl::unexpected(RpcError{
        INTERNAL_ERROR, "Internal error: " + contents.error().message()});
  }
  if (!*contents) {
    return tl::unexpected(
        RpcError{RESOURCE_NOT_FOUND, "Resource not found: " + text});
  }
  std::string result = R"({"contents":[{"uri":)";
  append_json_string(result, text);
  result += R"(,"mimeType":"application/json","text":)";
  append_json_string(result, **contents);
  result += "}]}";
  return result;
}

McpInput answer(Envelope& request, std::span<const Command> table,
                const std::optional<DatabaseBinding>& binding,
                const std::string& tool_list, std::string& replies) {
  const std::string& name = request.method->get_ref<const std::string&>();
  static const Json NO_PARAMS = Json::object();
  const Json& arguments =
      request.params == nullptr ? NO_PARAMS : *request.params;
  tl::expected<std::string, RpcError> result;
  bool initialized = false;
  try {
    if (!arguments.is_object()) {
      result = invalid_params("Invalid params: \"params\" must be an object");
    } else if (name == "tools/call") {
      auto call = read_call(table, arguments, binding);
      if (call && std::holds_alternative<ToolCall>(*call)) {
        ToolCall& tool_call = std::get<ToolCall>(*call);
        tool_call.id = std::move(request.id);
        return McpInput{.call = std::move(tool_call),
                        .cancelled = std::nullopt};
      }
      if (call) {
        result = std::move(std::get<std::string>(*call));
      } else {
        result = tl::unexpected(std::move(call.error()));
      }
    } else if (name == "tools/list") {
      result = tool_list;
    } else if (name == "resources/list" && binding && binding->resources) {
      result = list_resources(*binding->resources);
    } else if (name == "resources/read" && binding && binding->resources) {
      result = read_resource(*binding->resources, arguments);
    } else if (name == "ping") {
      result = "{}";
    } else if (name == "initialize") {
      result = initialize(arguments, binding);
      initialized = result.has_value();
    } else {
      result = tl::unexpected(
          RpcError{METHOD_NOT_FOUND, "Method not found: " + name});
    }
  } catch (const std::exception& error) {
    result = tl::unexpected(RpcError{
        INTERNAL_ERROR, std::string("Internal error: ") + error.what()});
  }
  if (result) {
    append_result(replies, request.id, *result);
  } else {
    append_error(replies, request.id, result.error());
  }
  return McpInput{.call = std::nullopt,
                  .cancelled = std::nullopt,
                  .initialized = initialized};
}

}  // namespace

std::string progress_notification(std::string_view token, uint64_t done) {
  std::string line =
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)";
  line += token;
  line += R"(,"progress":)";
  line += std::to_string(done);
  line += R"(,"message":")";
  line += std::to_string(done);
  line += done == 1 ? R"( row so far"}})" : R"( rows so far"}})";
  line += '\n';
  return line;
}

std::string McpSession::run_call(const ToolCall& call,
                                 const CallControl& control) {
  std::ostringstream& report = report_;
  report.str(std::string());
  report.clear();
  report.flags(std::ios_base::skipws | std::ios_base::dec);
  report.width(0);
  report.precision(6);
  report.fill(' ');
  const InterruptRequests interrupts{
      .begin = {}, .requested = control.cancelled, .begin_stop = {}};
  CommandEnvironment environment;
  if (control.cancelled) environment.interrupts = &interrupts;
  if (control.progress) environment.progress = &control.progress;
  environment.reply_limit = reply_limit_;
  ToolResult outcome;
  const Result<void> ran = call.command->tool_handler(
      CommandCall{.hive = hive_,
                  .options = call.options,
                  .out = report,
                  .environment = environment,
                  .naming = OptionNaming::ToolArgument},
      outcome);
  std::string text = std::move(report).str();
  if (!ran) {
    // As on a terminal: the lines written before the failure, then the
    // error.
    text += "Error: " + ran.error().message() + "\n";
    outcome.structured.clear();
    outcome.is_error = true;
  }
  std::string result = R"({"content":[{"type":"text","text":)";
  result.reserve(text.size() + outcome.structured.size() + 128);
  append_json_string(result, text);
  result += "}]";
  if (!outcome.structured.empty()) {
    result += R"(,"structuredContent":)";
    result += outcome.structured;
  }
  result += outcome.is_error ? R"(,"isError":true})" : R"(,"isError":false})";
  return result;
}

McpSession::McpSession(const ReasoningHive& hive,
                       std::span<const Command> table, uint64_t reply_limit)
    : hive_(hive),
      table_(table),
      reply_limit_(reply_limit),
      tool_list_(tool_list(table, std::nullopt)) {}

McpSession::McpSession(const ReasoningHive& hive,
                       std::span<const Command> table, uint64_t reply_limit,
                       DatabaseBinding binding)
    : hive_(hive),
      table_(table),
      reply_limit_(reply_limit),
      binding_(std::move(binding)),
      tool_list_(tool_list(table, binding_)) {}

void McpSession::refuse_oversized(std::string& replies) const {
  append_error(
      replies, NULL_ID,
      {INVALID_REQUEST, "Invalid Request: the message is longer than " +
                            std::to_string(MAX_MESSAGE_BYTES) +
                            " bytes and was skipped"});
}

McpInput McpSession::read(std::string_view message, std::string& replies) {
  const size_t replies_before = replies.size();
  try {
    return read_message(message, replies);
  } catch (const std::bad_alloc&) {
    replies.resize(replies_before);
    append_error(replies, NULL_ID,
                 {INTERNAL_ERROR,
                  "Internal error: out of memory while reading the message"});
  }
  return {};
}

std::string McpSession::run(const ToolCall& call, const CallControl& control) {
  std::string reply;
  try {
    append_result(reply, call.id, run_call(call, control));
  } catch (const std::bad_alloc&) {
    reply.clear();
    append_error(reply, call.id,
                 {INTERNAL_ERROR, "Internal error: out of memory"});
  } catch (const std::exception& error) {
    reply.clear();
    append_error(
        reply, call.id,
        {INTERNAL_ERROR, std::string("Internal error: ") + error.what()});
  }
  return reply;
}

void McpSession::handle(std::string_view message, std::string& replies) {
  McpInput input = read(message, replies);
  if (input.call) replies += run(*input.call, {});
}

McpInput McpSession::read_message(std::string_view message,
                                  std::string& replies) {
  const auto parsed = parse_message(message);
  if (!parsed) {
    append_error(replies, NULL_ID, parsed.error());
    return {};
  }
  const Json& request = *parsed;
  if (!request.is_object()) {
    append_error(
        replies, NULL_ID,
        {INVALID_REQUEST, "Invalid Request: a message must be a JSON object"});
    return {};
  }
  // A response (to nothing this server asked) is not answered: a reply to
  // it would be a response to a response.
  if (!request.contains("method") &&
      (request.contains("result") || request.contains("error"))) {
    return {};
  }
  auto envelope = read_envelope(request);
  if (!envelope) {
    append_error(replies, envelope.error().id, envelope.error().error);
    return {};
  }
  // A notification is never answered; of those, only a cancellation asks
  // anything of this server.
  if (!envelope->is_request) {
    return read_notification(*envelope->method, envelope->params);
  }
  return answer(*envelope, table_, binding_, tool_list_, replies);
}

namespace {

// The replies waiting to be written, shared by the thread that reads and the
// thread that runs tool calls; written in the order they were sent.
class ReplyChannel {
 public:
  explicit ReplyChannel(const ByteStreams& streams) : streams_(streams) {}

  // Sends reply lines: written now when `now`, else once the lines waiting
  // pass REPLY_FLUSH_BYTES.
  void send(std::string_view lines, bool now) {
    const std::lock_guard lock(mutex_);
    waiting_ += lines;
    if (now || waiting_.size() > REPLY_FLUSH_BYTES) write_waiting();
  }

  // The first write that failed, if any; nothing is written after it.
  Result<void> status() const {
    const std::lock_guard lock(mutex_);
    if (!failure_) return {};
    return fail("failed writing to standard output: " + failure_.message());
  }

 private:
  void write_waiting() {
    if (!failure_ && !waiting_.empty()) failure_ = streams_.write(waiting_);
    waiting_.clear();
  }

  const ByteStreams& streams_;
  mutable std::mutex mutex_;
  std::string waiting_;
  std::error_code failure_;
};

// The tool calls of a session, run one at a time in the order they came, on
// a thread of their own, so that requests are read (and cheap ones
// answered) while a call runs.
class CallRunner {
 public:
  CallRunner(McpSession& session, ReplyChannel& channel)
      : session_(session), channel_(channel), thread_([this] { work(); }) {}

  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  ~CallRunner() { finish(); }

  // Runs what is still waiting, then stops.
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Queues the calls, in order, and empties `calls`; waits while
  // MAX_WAITING_CALLS are queued already. Calls read together are queued
  // together, so that a batch of requests wakes the runner once.
  void submit(std::vector<ToolCall>& calls) {
    if (calls.empty()) return;
    std::unique_lock lock(mutex_);
    ++waiting_for_room_;
    room_.wait(lock, [&] { return waiting_.size() < MAX_WAITING_CALLS; });
    --waiting_for_room_;
    for (ToolCall& call : calls) waiting_.push_back(std::move(call));
    calls.clear();
    lock.unlock();
    changed_.notify_one();
  }

  // Whether no call waits or runs.
  bool idle() {
    const std::lock_guard lock(mutex_);
    return waiting_.empty() && !running_;
  }

  // The client cancelled the request `id`: a waiting call is dropped, the
  // running one is stopped, and neither is answered. An id that is neither
  // is ignored: its reply is gone, or it never was a call.
  void cancel(const std::string& id) {
    const std::lock_guard lock(mutex_);
    if (running_ && *running_ == id) {
      cancelled_.store(true, std::memory_order_relaxed);
      return;
    }
    const auto waiting = std::ranges::find(waiting_, id, &ToolCall::id);
    if (waiting != waiting_.end()) waiting_.erase(waiting);
  }

 private:
  // Calls queued beyond this make the reader wait: a client that floods
  // the server cannot make it hold more than this many.
  static constexpr size_t MAX_WAITING_CALLS = 1024;
  // Progress of one call is reported at most this often.
  static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

  void work() {
    while (true) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      ToolCall call = std::move(waiting_.front());
      waiting_.pop_front();
      running_ = call.id;
      cancelled_.store(false, std::memory_order_relaxed);
      const bool reader_waits = waiting_for_room_ > 0;
      lock.unlock();
      if (reader_waits) room_.notify_all();

      std::string reply = session_.run(call, control(call));

      lock.lock();
      running_.reset();
      if (cancelled_.load(std::memory_order_relaxed)) reply.clear();
      const bool more = !waiting_.empty();
      lock.unlock();
      // The client may wait for this reply before it sends more.
      channel_.send(reply, !more);
    }
  }

  CallControl control(const ToolCall& call) {
    CallControl control{
        .cancelled =
            [this] { return cancelled_.load(std::memory_order_relaxed); },
        .progress = {}};
    if (call.progress_token.empty()) return control;
    control.progress =
        [this, token = call.progress_token,
         last = std::chrono::steady_clock::now()](uint64_t done) mutable {
          const auto now = std::chrono::steady_clock::now();
          if (now - last < PROGRESS_INTERVAL) return;
          last = now;
          channel_.send(progress_notification(token, done), true);
        };
    return control;
  }

  McpSession& session_;
  ReplyChannel& channel_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a call queued, or closing
  std::condition_variable room_;     // a queued call taken
  int waiting_for_room_ = 0;
  std::deque<ToolCall> waiting_;
  std::optional<std::string> running_;  // the id of the call running
  std::atomic<bool> cancelled_{false};  // whether the running one is
  bool closing_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace

namespace {

// Cuts standard input into lines as it is read. A line is kept whole only
// until its line feed comes; one longer than MAX_MESSAGE_BYTES is refused
// and skipped without being kept.
class LineCutter {
 public:
  // Calls `line(text)` for each whole line in `data`, or `line(nullopt)` for
  // a line refused for its length, then `after_each()`.
  template <typename OnLine, typename AfterEach>
  void cut(std::string_view data, OnLine line, AfterEach after_each) {
    while (!data.empty()) {
      const size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end);
      const bool ends = end != std::string_view::npos;
      data.remove_prefix(ends ? end + 1 : data.size());
      if (skipping_) {
        skipping_ = !ends;
      } else if (line_.size() + piece.size() > MAX_MESSAGE_BYTES + 1) {
        // One byte over the limit may still be the carriage return.
        line(std::nullopt);
        forget_line();
        skipping_ = !ends;
      } else if (!ends) {
        if (line_.size() + piece.size() > READ_BYTES) {
          line_.reserve(MAX_MESSAGE_BYTES + 1);
        }
        line_.insert(line_.end(), piece.begin(), piece.end());
      } else if (line_.empty()) {
        line(piece);
      } else {
        line_.insert(line_.end(), piece.begin(), piece.end());
        line(std::string_view(line_.data(), line_.size()));
        forget_line();
      }
      after_each();
    }
  }

  // The last line, when the input ended without its line feed.
  std::optional<std::string_view> unfinished() const {
    if (skipping_ || line_.empty()) return std::nullopt;
    return std::string_view(line_.data(), line_.size());
  }

 private:
  void forget_line() {
    if (line_.capacity() > READ_BYTES) {
      std::vector<char>().swap(line_);
    } else {
      line_.clear();
    }
  }

  // The line read so far, when it did not end in the last read. Room for
  // the longest message is reserved once, so that a long line is never
  // copied on its way there.
  std::vector<char> line_;
  bool skipping_ = false;  // inside a line refused for its length
};

}  // namespace

// Tool calls read are queued in batches of at most this many.
constexpr size_t CALLS_PER_BATCH = 256;

Result<void> serve_mcp(McpSession& session, const ByteStreams& streams) {
  std::string replies;  // the answers given at once, not sent yet
  ReplyChannel channel(streams);
  const auto flush = [&] {
    channel.send(replies, true);
    replies.clear();
  };
  CallRunner runner(session, channel);
  std::vector<ToolCall> calls;  // read, not queued yet
  const auto handle = [&](std::optional<std::string_view> message) {
    if (message && message->ends_with('\r')) message->remove_suffix(1);
    if (!message || message->size() > MAX_MESSAGE_BYTES) {
      session.refuse_oversized(replies);
      return;
    }
    if (message->empty()) return;
    McpInput asked = session.read(*message, replies);
    if (asked.call) {
      // A quick call with none before it runs here at once: it keeps its
      // place in the order, and no cancellation could come in time.
      const std::string_view long_with =
          asked.call->command->tool_runs_long_with;
      const bool quick =
          long_with.empty() || !asked.call->options.given(long_with);
      if (quick && calls.empty() && runner.idle()) {
        replies += session.run(*asked.call, {});
      } else {
        calls.push_back(std::move(*asked.call));
      }
    }
    if (asked.cancelled) {
      runner.submit(calls);
      runner.cancel(*asked.cancelled);
    }
  };

  std::vector<char> input(READ_BYTES);
  LineCutter lines;
  while (channel.status()) {
    const auto got = streams.read(input);
    if (!got) {
      return fail("failed reading standard input: " + got.error().message());
    }
    if (*got == 0) break;
    lines.cut(std::string_view(input.data(), *got), handle, [&] {
      if (replies.size() > REPLY_FLUSH_BYTES) flush();
      if (calls.size() >= CALLS_PER_BATCH) runner.submit(calls);
    });
    runner.submit(calls);
    // Every whole line read so far is answered: the client may be waiting
    // for these replies before it sends more.
    flush();
  }
  // A last line without its line feed is still a message.
  if (const auto last = lines.unfinished()) handle(*last);
  runner.submit(calls);
  runner.finish();
  flush();
  return channel.status();
}

}  // namespace quorvane
