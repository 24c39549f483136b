/*
 * Writes a fixed one-line JSON-RPC readiness reply; it reads no request and starts no server.
 */
#include <ostream>

#include "app/commands/commands.hpp"

namespace quorvane {

Result<void> run_mcp_reply(std::ostream& out) {
  out << R"({"jsonrpc":"2.0","result":{"service":"quorvane","version":"1.0.0","status":"ready"}})"
      << '\n';
  return {};
}

}  // namespace quorvane
