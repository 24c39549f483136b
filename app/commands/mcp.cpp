// `mcp`: the readiness line, or with --serve the MCP server on standard
// input and output, or with --serve --http on an HTTP address.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>

#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/mcp/mcp_http.hpp"
#include "app/mcp/mcp_server.hpp"
#include "database/database.hpp"
#include "engine/hive/reasoning_hive.hpp"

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
    {
        .long_name = "http",
        .value_name = "[ADDRESS:]PORT",
        .kind = OptionKind::Text,
        .help = "Serve over Streamable HTTP at /mcp on ADDRESS (127.0.0.1 "
                "when left out) and PORT (0: any free one) until stopped",
        .needs = "serve",
        .tool_argument = false,
    },
    {
        .long_name = "token-file",
        .value_name = "PATH",
        .kind = OptionKind::Text,
        .help = "Require the bearer token held in the file PATH (else "
                "QUORVANE_MCP_TOKEN's, if set)",
        .needs = "http",
        .tool_argument = false,
    },
    {
        .long_name = "no-token",
        .kind = OptionKind::Flag,
        .help = "Serve on a loopback address without an access token: every "
                "user of this machine can then act as you through the server",
        .needs = "http",
        .tool_argument = false,
    },
    {
        .long_name = "max-sessions",
        .value_name = "COUNT",
        .default_value = "64",
        .kind = OptionKind::Integer,
        .help = "Keep at most COUNT HTTP sessions open",
        .minimum = 1,
        .maximum = 4096,
        .needs = "http",
        .tool_argument = false,
    },
    {
        .long_name = "idle-timeout",
        .value_name = "SECONDS",
        .default_value = "1800",
        .kind = OptionKind::Integer,
        .help = "End an HTTP session that has had no request for SECONDS",
        .minimum = 1,
        .maximum = 604800,
        .needs = "http",
        .tool_argument = false,
    },
    {
        .long_name = "database",
        .value_name = "FILE|URI",
        .kind = OptionKind::Text,
        .help = "Serve this SQLite file or PostgreSQL server: the database of "
                "every sql and schema call that names none, and its schema as "
                "resources",
        .needs = "serve",
        .tool_argument = false,
    },
    {
        .long_name = "database-only",
        .kind = OptionKind::Flag,
        .help = "Refuse the calls that name another database than --database",
        .needs = "database",
        .tool_argument = false,
    },
};

// The longest token file read.
constexpr size_t MAX_TOKEN_FILE_BYTES = 4096;

// The file of the user's state folder where the server keeps its token.
constexpr const char* KEPT_TOKEN_FILE = "mcp-token";

// The environment variable that may hold the HTTP server's access token.
constexpr const char* TOKEN_VARIABLE = "QUORVANE_MCP_TOKEN";

// The access token of the server, and the file the server keeps it in for
// the user (empty when it came from elsewhere).
struct AccessToken {
  std::string token;
  std::string kept_in;
};

std::string shown_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The token in the file at `path`, named `name` in errors.
Result<std::string> read_token_file(const std::filesystem::path& path,
                                    const std::string& name) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot read the token file " + name);
  // A token is one short line: what is read stops past MAX_TOKEN_FILE_BYTES,
  // so that a name like /dev/zero cannot fill the memory.
  std::string text(MAX_TOKEN_FILE_BYTES + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return fail("cannot read the token file " + name);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > MAX_TOKEN_FILE_BYTES) {
    return fail(name + ": the token file is longer than " +
                std::to_string(MAX_TOKEN_FILE_BYTES) + " bytes");
  }
  auto token = read_token(text);
  if (!token) return fail(name + ": " + token.error().message());
  return token;
}

// The token the server keeps for the user in the program's state folder:
// the one already there, so that the clients set up with it go on working,
// or a new one, written there readable by the user alone.
Result<AccessToken> kept_token(const PrivateFiles* files) {
  if (files == nullptr || !files->state_folder || !files->write) {
    return fail(
        "no folder to keep an access token in; give one with "
        "--token-file");
  }
  auto folder = files->state_folder();
  if (!folder) {
    return fail("cannot make the folder to keep the access token in: " +
                folder.error().message());
  }
  const std::filesystem::path path = *folder / KEPT_TOKEN_FILE;
  const std::string shown = shown_path(path);
  std::error_code missing;
  if (std::filesystem::exists(path, missing)) {
    auto token = read_token_file(path, shown);
    if (!token) return tl::unexpected(std::move(token.error()));
    return AccessToken{std::move(*token), shown};
  }
  std::string token = new_access_token();
  if (token.empty()) return fail("no random access token");
  const std::string line = token + "\n";
  if (const std::error_code error = files->write(path, line)) {
    return fail("cannot write the access token to " + shown + ": " +
                error.message());
  }
  return AccessToken{std::move(token), shown};
}

// The access token: from --token-file, else from QUORVANE_MCP_TOKEN, else,
// on a loopback address, the one kept for the user; none with --no-token
// (or off loopback, where the server then refuses to start). The token is
// never taken from the command line, where every user of the machine can
// read it.
Result<AccessToken> access_token(const OptionValues& options,
                                 const HttpAddress& address,
                                 const PrivateFiles* files) {
  if (options.flag("no-token")) {
    if (options.given("token-file")) {
      return fail("--no-token and --token-file cannot go together");
    }
    return AccessToken{};
  }
  if (options.given("token-file")) {
    const std::string name(options.text("token-file"));
    const std::filesystem::path path(std::u8string(name.begin(), name.end()));
    auto token = read_token_file(path, name);
    if (!token) return tl::unexpected(std::move(token.error()));
    return AccessToken{std::move(*token), {}};
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts.
  const char* value = std::getenv(TOKEN_VARIABLE);
  if (value != nullptr && *value != '\0') {
    auto token = read_token(value);
    if (!token) {
      return fail(std::string(TOKEN_VARIABLE) + ": " + token.error().message());
    }
    return AccessToken{std::move(*token), {}};
  }
  if (!is_loopback_host(address.host)) return AccessToken{};
  return kept_token(files);
}

// The database the server is bound to, when --database names one.
std::optional<DatabaseBinding> database_binding(const OptionValues& options) {
  if (!options.given("database")) return std::nullopt;
  std::string location(options.text("database"));
  DatabaseBinding binding{
      .location = location,
      .shown = shown_location(location),
      .dialect = std::string(to_string(location_dialect(location))),
      .pinned = options.flag("database-only"),
      .resources = nullptr,  // each session makes its own
  };
  return binding;
}

// A session on `hive`, bound to the database when there is one, with
// resources of its own: a session's messages are read by one thread.
std::unique_ptr<McpSession> make_mcp_session(
    const ReasoningHive& hive, uint64_t reply_limit,
    const std::optional<DatabaseBinding>& binding) {
  if (!binding) {
    return std::make_unique<McpSession>(hive, command_table(), reply_limit);
  }
  DatabaseBinding own = *binding;
  own.resources = make_schema_resources(own.location, reply_limit);
  return std::make_unique<McpSession>(hive, command_table(), reply_limit,
                                      std::move(own));
}

// The HTTP server, each session with a hive of its own.
Result<void> serve_http(const CommandCall& call, uint64_t reply_limit,
                        const std::optional<DatabaseBinding>& binding) {
  auto address = parse_http_address(call.options.text("http"));
  if (!address) return fail("--http: " + address.error().message());
  auto token =
      access_token(call.options, *address, call.environment.private_files);
  if (!token) return tl::unexpected(std::move(token.error()));
  const InterruptRequests* stop = call.environment.interrupts;
  if (stop == nullptr || !stop->requested) {
    return fail("no way to stop the server");
  }
  if (stop->begin_stop) {
    stop->begin_stop();
  } else if (stop->begin) {
    stop->begin();
  }
  const HttpServeSettings settings{
      .address = std::move(*address),
      .token = std::move(token->token),
      .token_file = std::move(token->kept_in),
      .max_sessions = static_cast<size_t>(call.options.integer("max-sessions")),
      .idle_timeout =
          std::chrono::seconds(call.options.integer("idle-timeout")),
      .claim_port = call.environment.streams != nullptr
                        ? call.environment.streams->claim_port
                        : nullptr,
  };
  // A session owns its hive; the MCP session it hands out keeps it alive.
  struct OwnedSession {
    OwnedSession(uint64_t limit, const std::optional<DatabaseBinding>& binding)
        : session(make_mcp_session(hive, limit, binding)) {}
    ReasoningHive hive;
    std::unique_ptr<McpSession> session;
  };
  const SessionFactory make_session = [reply_limit, binding] {
    auto owned = std::make_shared<OwnedSession>(reply_limit, binding);
    return std::shared_ptr<McpSession>(owned, owned->session.get());
  };
  std::ostream& log =
      call.environment.err != nullptr ? *call.environment.err : call.out;
  return serve_mcp_http(settings, make_session, stop->requested, log);
}

Result<void> run(const CommandCall& call) {
  if (!call.options.flag("serve")) return run_mcp_reply(call.out);
  const auto reply_limit =
      static_cast<uint64_t>(call.options.integer("reply-limit"));
  const std::optional<DatabaseBinding> binding = database_binding(call.options);
  if (call.options.given("http")) {
    return serve_http(call, reply_limit, binding);
  }
  const ByteStreams* streams = call.environment.streams;
  if (streams == nullptr) return fail("no standard streams to serve on");
  const std::unique_ptr<McpSession> session =
      make_mcp_session(call.hive, reply_limit, binding);
  return serve_mcp(*session, *streams);
}

}  // namespace

extern constinit const Command MCP_COMMAND{
    .name = "mcp",
    .help = "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
    .options = OPTIONS,
    .handler = run,
};

}  // namespace quorvane
