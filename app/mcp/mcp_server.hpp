// The Model Context Protocol server of `quorvane mcp --serve`: JSON-RPC 2.0
// over standard input and output, one message per line. The commands of a
// command table that have a tool output schema are its tools, named after
// the commands, with the commands' options as arguments; a tool call runs
// the command's handler against the session's one hive and answers with the
// report, byte for byte, and the structured result.
//
// A session handles one message at a time, on the caller's thread; it is not
// safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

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

class McpSession {
 public:
  // A session on `hive`, whose blackboard keeps what the session's tool
  // calls post, serving the tools of `table`.
  McpSession(const ReasoningHive& hive, std::span<const Command> table);

  // Handles one message (a line without its line ending) and appends the
  // reply, one line ending in a line feed, to `replies`. Appends nothing for
  // a notification; a request or a message that is not valid always gets
  // exactly one reply. Running out of memory while reading a message is an
  // internal error of that message alone; the session goes on.
  void handle(std::string_view message, std::string& replies);

  // Appends the reply to a line longer than MAX_MESSAGE_BYTES.
  void refuse_oversized(std::string& replies) const;

 private:
  void handle_message(std::string_view message, std::string& replies);

  const ReasoningHive& hive_;
  std::span<const Command> table_;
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
