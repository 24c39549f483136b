// `mcp`: the readiness line, or with --serve the MCP server on standard
// input and output.
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/mcp/mcp_server.hpp"

namespace quorvane {

Result<void> run_mcp_reply(std::ostream& out) {
  out << R"({"jsonrpc":"2.0","result":{"service":"quorvane","version":"1.0.0","status":"ready"}})"
      << '\n';
  return {};
}

namespace {

constexpr OptionSpec OPTIONS[] = {
    {
        .long_name = "serve",
        .kind = OptionKind::Flag,
        .help = "Serve the Model Context Protocol on standard input and "
                "output until the input ends",
        .tool_argument = false,
    },
    {
        .long_name = "reply-limit",
        .value_name = "BYTES",
        .default_value = "1048576",
        .kind = OptionKind::Integer,
        .help = "Keep each tool's text under BYTES; rows past it are left out "
                "and counted",
        .minimum = 4096,
        .maximum = 1 << 30,
        .needs = "serve",
        .tool_argument = false,
    },
};

Result<void> run(const CommandCall& call) {
  if (!call.options.flag("serve")) return run_mcp_reply(call.out);
  const ByteStreams* streams = call.environment.streams;
  if (streams == nullptr) return fail("no standard streams to serve on");
  McpSession session(
      call.hive, command_table(),
      static_cast<uint64_t>(call.options.integer("reply-limit")));
  return serve_mcp(session, *streams);
}

}  // namespace

extern constinit const Command MCP_COMMAND{
    .name = "mcp",
    .help = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
    .options = OPTIONS,
    .handler = run,
};

}  // namespace quorvane
