// The Model Context Protocol server of `quorvane mcp --serve`: JSON-RPC 2.0
// over standard input and output, one message per line. The commands of a
// command table that have a tool output schema are its tools, named after
// the commands, with the commands' options as arguments; a tool call runs
// the command's handler against the session's one hive and answers with the
// report, byte for byte, and the structured result.
//
// A session reads one message at a time and runs one tool call at a time;
// serve_mcp reads on one thread and runs the calls on another, so that a
// cancellation or a ping is read while a long call runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command.hpp"
#include "common/error.hpp"

namespace quorvane {

// The longest message a session takes, not counting its line ending.
inline constexpr size_t MAX_MESSAGE_BYTES = size_t{16} * 1024 * 1024;

// JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
// The protocol's error for a resource there is not.
inline constexpr int RESOURCE_NOT_FOUND = -32002;

// A tools/call read and ready to run.
struct ToolCall {
  std::string id;  // the request's id, as JSON text
  const Command* command = nullptr;
  OptionValues options;
  std::string progress_token;  // as JSON text; empty when none was asked for
};

// What reading one message asks of the session's caller, besides the
// replies it got at once.
struct McpInput {
  std::optional<ToolCall> call;          // a tool call to run
  std::optional<std::string> cancelled;  // the id (JSON text) cancelled
  bool initialized = false;  // an initialize request, answered with a result
};

// How the caller steers a running call: `cancelled` says whether the client
// cancelled it (polled while a statement runs; empty: never), `progress`
// receives the rows handed on so far (empty: no reports).
struct CallControl {
  std::function<bool()> cancelled;
  std::function<void(uint64_t done)> progress;
};

// The notifications/progress line (ending in a line feed) that reports
// `done` rows of the call whose progress token is `token` (JSON text).
std::string progress_notification(std::string_view token, uint64_t done);

// One resource a session offers.
struct McpResource {
  std::string uri;
  std::string name;
  std::string title;
  std::string description;
  std::string mime_type;
};

// Where a session's resources come from: listed and read when a client
// asks, on the thread that reads its messages. Used by one thread at a
// time.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The resources as they are now, or why they cannot be listed.
  virtual Result<std::vector<McpResource>> list() = 0;
  // The text of the resource `uri`; nothing when there is no such resource;
  // an error when it cannot be read.
  virtual Result<std::optional<std::string>> read(std::string_view uri) = 0;
};

// The database a server is bound to (mcp --serve --database): the default
// of every tool's database argument, which a call may only leave out or
// repeat when `pinned`; its schema as resources.
struct DatabaseBinding {
  std::string location;  // as given: what the argument defaults to
  std::string shown;     // as texts show it: a password blanked
  std::string dialect;   // the name of the SQL dialect its statements use
  bool pinned = false;   // a call may name no other database
  std::shared_ptr<ResourceSource> resources;  // none: no resources
};

class McpSession {
 public:
  // A session on `hive`, whose blackboard keeps what the session's tool
  // calls post, serving the tools of `table`. A tool's text stops its rows
  // before it passes `reply_limit` bytes.
  McpSession(const ReasoningHive& hive, std::span<const Command> table,
             uint64_t reply_limit);
  // As above, bound to a database: the tools' database argument defaults to
  // it, the initialize instructions and the tools' descriptions name it,
  // and its resources are offered (the resources capability).
  McpSession(const ReasoningHive& hive, std::span<const Command> table,
             uint64_t reply_limit, DatabaseBinding binding);

  // Reads one message (a line without its line ending). Everything but a
  // tool call is answered at once: the reply, one line ending in a line
  // feed, is appended to `replies`; nothing is appended for a notification
  // or a response. A tool call is handed back to be run; so is the id of a
  // request the client cancelled. Running out of memory while reading a
  // message is an internal error of that message alone; the session goes on.
  McpInput read(std::string_view message, std::string& replies);

  // Runs a tool call and returns its reply line. The session's hive is
  // used by one call at a time.
  std::string run(const ToolCall& call, const CallControl& control);

  // Reads one message and runs the tool call it holds, if any.
  void handle(std::string_view message, std::string& replies);

  // Appends the reply to a line longer than MAX_MESSAGE_BYTES.
  void refuse_oversized(std::string& replies) const;

 private:
  McpInput read_message(std::string_view message, std::string& replies);
  std::string run_call(const ToolCall& call, const CallControl& control);

  const ReasoningHive& hive_;
  std::span<const Command> table_;
  uint64_t reply_limit_;
  std::optional<DatabaseBinding> binding_;
  std::string tool_list_;  // the tools/list result, serialized once
  // The tool calls' report stream, kept: a new stream would set up its
  // locale again on every call.
  std::ostringstream report_;
};

// Serves `session` on `streams` until the input ends: reads lines, answers
// them in order and writes the replies before it waits for more input.
// A line longer than MAX_MESSAGE_BYTES is refused and skipped without being
// kept. Returns the error when the output cannot be written or the input
// cannot be read.
Result<void> serve_mcp(McpSession& session, const ByteStreams& streams);

}  // namespace quorvane
