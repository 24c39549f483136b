// The MCP session's message handler on random lines: the input's bytes split
// on line feeds are the messages of one session. Handling never crashes or
// throws; a notification (a well-formed message without an id) gets no
// reply; every other line gets exactly one, a line of valid JSON-RPC 2.0
// carrying the request's id, or null when it had no usable one or nested
// deeper than the server parses.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/command_table.hpp"
#include "app/mcp/mcp_server.hpp"
#include "engine/hive/reasoning_hive.hpp"
#include "fuzz/fuzz_check.hpp"

// What `mcp --serve` holds a tool's text under by default.
constexpr uint64_t REPLY_LIMIT = uint64_t{1} << 20;

namespace {

// More messages only make the run slower, not the handler different.
constexpr size_t MAX_MESSAGES = 16;

using nlohmann::json;

// The deepest nesting of arrays and objects in `value`, 1 for a scalar.
size_t depth(const json& value) {
  size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& element : value)
      deepest = std::max(deepest, depth(element));
  }
  return deepest + 1;
}

bool usable_id(const json& id) {
  return id.is_string() || id.is_number_integer();
}

// The id the reply to `message` must carry: the message's own when it has a
// usable one, else null.
json expected_id(const json& message) {
  if (!message.is_object()) return nullptr;
  const auto id = message.find("id");
  if (id == message.end() || !usable_id(*id)) return nullptr;
  return *id;
}

// A message the server must not answer: well-formed, but without an id.
bool is_notification(const json& message) {
  if (!message.is_object() || message.contains("id")) return false;
  const auto version = message.find("jsonrpc");
  const auto method = message.find("method");
  const auto params = message.find("params");
  return version != message.end() && *version == "2.0" &&
         method != message.end() && method->is_string() &&
         (params == message.end() || params->is_object() || params->is_array());
}

void check_reply(const std::string& reply, const json& id) {
  FUZZ_CHECK(!reply.empty() && reply.back() == '\n');
  FUZZ_CHECK(reply.find('\n') == reply.size() - 1);
  const json parsed = json::parse(reply, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded());
  FUZZ_CHECK(parsed.is_object());
  FUZZ_CHECK(parsed.value("jsonrpc", "") == "2.0");
  FUZZ_CHECK(parsed.contains("id") && parsed["id"] == id);
  FUZZ_CHECK(parsed.contains("result") != parsed.contains("error"));
  if (parsed.contains("error")) {
    FUZZ_CHECK(parsed["error"]["code"].is_number_integer());
    FUZZ_CHECK(parsed["error"]["message"].is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const ReasoningHive hive;
  McpSession session(hive, command_table(), REPLY_LIMIT);
  size_t handled = 0;
  for (const std::string_view line :
       fuzz::split(fuzz::as_text(data, size), '\n')) {
    if (handled++ == MAX_MESSAGES) break;
    std::string reply;
    session.handle(line, reply);
    const json message = json::parse(line, nullptr, false);
    // The server refuses to parse what nests deeper than 64 levels, and
    // what holds a NUL byte, which the JSON library would take for the end.
    const bool refused = message.is_discarded() ||
                         line.find('\0') != std::string_view::npos ||
                         depth(message) - 1 > 64;
    if (!refused && is_notification(message)) {
      FUZZ_CHECK(reply.empty());
    } else {
      check_reply(reply, refused ? json(nullptr) : expected_id(message));
    }
  }
  return 0;
}
