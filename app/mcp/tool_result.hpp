// What a command hands back, beside its report, when an MCP client called it
// as a tool.
#pragma once

#include <string>

namespace quorvane {

struct ToolResult {
  // The operation's result fields as one JSON object, matching the command's
  // tool output schema; empty when there is none (the command failed).
  std::string structured;
  // True when the result is a refusal or a failure rather than an answer.
  bool is_error = false;
};

}  // namespace quorvane
