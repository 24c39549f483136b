// What a command hands back, beside its report, when an MCP client called it
// as a tool.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvane {

struct ToolResult {
  // The operation's result fields; matches the command's tool output schema.
  // Left null when the command ended with an error.
  nlohmann::ordered_json structured;
  // True when the result is a refusal or a failure rather than an answer.
  bool is_error = false;
};

}  // namespace quorvane
