// The Model Context Protocol over Streamable HTTP, for `quorvane mcp --serve
// --http`: one endpoint, /mcp, where a client POSTs JSON-RPC messages and
// DELETEs its session. `initialize` opens a session (an McpSession with a
// hive of its own) under an Mcp-Session-Id that cannot be guessed; a request
// is answered as application/json, or as an event stream when its tool call
// asked for progress. Every request's Origin (and, on a loopback address,
// its Host) must be this machine's, and when a token is set every request
// must carry it as a bearer token.
//
// The server runs its connections on a pool of threads; the calls of one
// session run one at a time, in the order they came, each session on its
// own hive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "app/mcp/mcp_server.hpp"
#include "common/error.hpp"

namespace quorvane {

// The longest request body taken: a stdio message's bound.
inline constexpr size_t MAX_HTTP_BODY_BYTES = MAX_MESSAGE_BYTES;
// The shortest access token taken.
inline constexpr size_t MIN_TOKEN_BYTES = 16;

// Where the server listens: a host name or address, and a port (0: a free
// one the system picks).
struct HttpAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
};

// The address that "[ADDRESS:]PORT" names (an IPv6 address in brackets:
// "[::1]:8080"); without ADDRESS, 127.0.0.1. Fails naming what is wrong.
Result<HttpAddress> parse_http_address(std::string_view text);

// Whether `host` (a name or an address, an IPv6 one with or without its
// brackets) is this machine's loopback: localhost, 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// The access token in a token file's text: the text without its line
// ending. Fails when it is empty, shorter than MIN_TOKEN_BYTES, or holds
// characters a bearer token cannot.
Result<std::string> read_token(std::string_view text);

// A new access token: 32 bytes from the system's random source, as 64
// hexadecimal digits; empty when the source fails.
std::string new_access_token();

// Makes the session of one client: a fresh hive with the table's tools.
using SessionFactory = std::function<std::shared_ptr<McpSession>()>;

struct HttpServeSettings {
  HttpAddress address;
  // The bearer token every request must carry; empty: none (only on a
  // loopback address).
  std::string token;
  // The file that holds the token, when the server keeps it for the user:
  // its path is written to the log once the server listens.
  std::string token_file;
  size_t max_sessions = 64;
  // A session with no request for this long ends.
  std::chrono::seconds idle_timeout{1800};
  // Makes the listening socket the one that owns its port; none: the
  // socket keeps the system's defaults.
  std::function<void(std::uintptr_t socket)> claim_port;
};

// Serves MCP over HTTP at settings.address until `stop_requested()` turns
// true, polled a few times a second; then ends every session, cancelling
// the calls that run, and returns once the connections are closed, or
// after a few seconds, leaving calls that do not end to the process's end.
// Writes one line to `log` once it listens: "quorvane: MCP over HTTP on
// http://HOST:PORT/mcp", after "quorvane: the access token is in PATH"
// when settings.token_file names one. Fails when the address cannot be listened
// on, or when it is not a loopback address and no token is set.
Result<void> serve_mcp_http(const HttpServeSettings& settings,
                            const SessionFactory& make_session,
                            const std::function<bool()>& stop_requested,
                            std::ostream& log);

}  // namespace quorvane
