// quorvane sql over a real, throwaway PostgreSQL server
// (tests/support/with_postgresql.sh starts it and says where), through the
// built binary and its MCP tool: reports and rows compared whole in every
// format, both location forms, the row cap, the time limit and Ctrl-C (on
// a live server, and on one that falls silent or never answers the
// connection), statements that mean what they read whatever the database's
// owner set, the user's own session options, each error, and the secrets
// of a location never printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/socket.hpp"

namespace quorvane {
namespace {

using std::chrono::seconds;
using testing::ProcessOptions;
using testing::ProcessResult;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string password() { return environment("QUORVANE_PG_PASSWORD"); }
std::string port() { return environment("QUORVANE_PG_PORT"); }

// The reader's URI for `database` with `secret` as its password, and the
// same as reports show it.
std::string uri(const std::string& database = "shop",
                const std::string& secret = password()) {
  return "postgresql://reader:" + secret + "@127.0.0.1:" + port() + "/" +
         database;
}
std::string shown_uri(const std::string& database = "shop") {
  return "postgresql://reader:***@127.0.0.1:" + port() + "/" + database;
}

// The report for the shop database (whose table secrets the reader may
// not read) or, without `unreadable`, another; `reading` is the lines
// between the statement and the read-only check.
std::string report(const std::string& request, const std::string& database,
                   const std::string& tables, const std::string& statement,
                   const std::string& reading, bool unreadable = true) {
  return "[*] Synthesizing Production SQL from Natural Language...\n"
         "[+] Natural Language Input    : \"" +
         request +
         "\"\n"
         "[+] Database                  : \"" +
         database + "\"\n" +
         (unreadable ? "[!] Tables Not Readable       : \"secrets\" (left "
                       "out: this user may not read them)\n"
                     : "") +
         "[+] Tables Referenced         : " + tables +
         "\n"
         "[+] Synthesized SQL Query     : \"" +
         statement + "\"\n" + reading +
         "[+] Safe Read-Only Check      : PASS (true)\n"
         "[+] Dialect Target            : PostgreSql\n"
         "[✓] SQL query compiled in <0.1ms without external cloud LLM.\n";
}

// A peer on 127.0.0.1 that falls silent, as a hung server or a dead network
// path does: it accepts every connection and passes its bytes on to the
// test server at `forward_port` (with none, to nothing) until the client
// has sent `marker`; from then on it reads what the client sends and
// answers nothing, holding the connection open. Its thread ends with it,
// or by itself after a minute.
class SilentPeer {
 public:
  SilentPeer(std::optional<uint16_t> forward_port, std::string marker)
      : listener_(testing::net::listen_on_loopback(port_)),
        forward_port_(forward_port),
        marker_(std::move(marker)),
        thread_([this] { serve(); }) {}

  ~SilentPeer() {
    stop_.store(true);
    thread_.join();
    testing::net::close_socket(listener_);
  }

  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  uint16_t port() const { return port_; }

 private:
  struct Link {
    testing::net::Socket client = testing::net::NO_SOCKET;
    testing::net::Socket server = testing::net::NO_SOCKET;
    bool silent = false;
    std::string sent;  // the client's last bytes, where the marker may be
  };

  void serve() {
    namespace net = testing::net;
    std::vector<Link> links;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char buffer[16384];
    while (!stop_.load() && std::chrono::steady_clock::now() < end) {
      if (net::wait_readable(listener_, 1)) {
        Link link;
        link.client = net::accept_connection(listener_);
        link.silent = marker_.empty();
        if (forward_port_ && !link.silent) {
          link.server = net::connect_to_loopback(*forward_port_);
        }
        if (link.client != net::NO_SOCKET) links.push_back(std::move(link));
      }
      for (Link& link : links) {
        if (link.client == net::NO_SOCKET) continue;
        if (net::wait_readable(link.client, 0)) {
          const long got =
              net::receive_bytes(link.client, buffer, sizeof buffer);
          if (got <= 0) {
            close(link);
            continue;
          }
          if (!link.silent) {
            link.sent.append(buffer, static_cast<size_t>(got));
            if (link.sent.find(marker_) != std::string::npos) {
              link.silent = true;
            } else if (link.server != net::NO_SOCKET) {
              net::send_bytes(link.server, buffer, static_cast<size_t>(got));
            }
            if (link.sent.size() > marker_.size()) {
              link.sent.erase(0, link.sent.size() - marker_.size());
            }
          }
        }
        if (!link.silent && link.server != net::NO_SOCKET &&
            net::wait_readable(link.server, 0)) {
          const long got =
              net::receive_bytes(link.server, buffer, sizeof buffer);
          if (got <= 0) {
            close(link);
            continue;
          }
          net::send_bytes(link.client, buffer, static_cast<size_t>(got));
        }
      }
    }
    for (Link& link : links) close(link);
  }

  static void close(Link& link) {
    for (testing::net::Socket* socket : {&link.client, &link.server}) {
      if (*socket != testing::net::NO_SOCKET) {
        testing::net::close_socket(*socket);
        *socket = testing::net::NO_SOCKET;
      }
    }
  }

  uint16_t port_ = 0;
  testing::net::Socket listener_;
  std::optional<uint16_t> forward_port_;
  std::string marker_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the rest is in place
};

class SqlPostgresqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (port().empty()) {
      FAIL() << "no test server: run through tests/support/with_postgresql.sh";
    }
  }

  // Runs quorvane and checks that the password shows nowhere in its output.
  static ProcessResult quorvane(const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    ProcessResult result = testing::run_process(QUORVANE_BINARY, args, options);
    EXPECT_EQ(result.out.find(password()), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(password()), std::string::npos) << result.err;
    return result;
  }
};

TEST_F(SqlPostgresqlTest, ReportsAndRowsInEveryFormatForBothLocationForms) {
  const std::string keywords =
      "postgres:host=127.0.0.1 port=" + port() +
      " dbname=shop user=reader password=" + password();
  const std::string shown_keywords = "postgres:host=127.0.0.1 port=" + port() +
                                     " dbname=shop user=reader password=***";
  const std::string customers =
      report("show all customers", shown_uri(), R"(["customers"])",
             R"(SELECT name FROM "customers")",
             "[+] Column                    : name (implied)\n"
             "[+] Table                     : \"customers\" ← "
             "\"customers\"\n");
  struct Case {
    std::string request;
    std::string location;
    std::vector<std::string> options;
    std::string out, err;
  };
  const Case cases[] = {
      // The statement alone, without --execute.
      {"show all customers", uri(), {}, customers, ""},
      {"show all customers",
       uri(),
       {"--execute"},
       customers + "name\n-----\nAsha\nBen\nChidi\n",
       ""},
      {"show all customers",
       uri(),
       {"--execute", "--max-rows", "1"},
       customers +
           "name\n----\nAsha\n"
           "[!] Rows Not Shown            : 2 more rows (--max-rows 1)\n",
       ""},
      // A join along the foreign key, and PostgreSQL's own texts of
      // numeric and timestamp values, in csv.
      {"invoices of Asha",
       uri(),
       {"--execute", "--format", "csv"},
       "id,customer_id,amount,created_at\r\n"
       "10,1,500,2026-01-02 00:00:00\r\n"
       "11,1,700.25,2026-02-03 00:00:00\r\n",
       report(
           "invoices of Asha", shown_uri(), R"(["invoices", "customers"])",
           R"(SELECT t1.* FROM "invoices" AS t1 JOIN "customers" AS t2 ON t1.customer_id = t2.id WHERE t2.name = 'Asha')",
           "[+] Column                    : t1.* (implied)\n"
           "[+] Table                     : \"invoices\" ← \"invoices\"\n"
           "[+] Table                     : \"customers\" (implied)\n"
           // logins holds the user name "asha" too, but invoices refer
           // to customers: no doubt.
           "[+] Condition                 : t2.name = 'Asha' ← "
           "\"Asha\"\n")},
      // A column named by a reserved word is quoted; the keyword form.
      {"user of logins",
       keywords,
       {"--execute", "--format", "json"},
       "[\n{\"user\":\"asha\"},\n{\"user\":\"ben\"}\n]\n",
       report("user of logins", shown_keywords, R"(["logins"])",
              R"(SELECT "user" FROM "logins")",
              "[+] Column                    : \"user\" ← \"user\"\n"
              "[+] Table                     : \"logins\" ← \"logins\"\n")},
      // A partitioned table is read whole.
      {"readings",
       uri(),
       {"--execute", "--format", "csv"},
       "taken_on,celsius\r\n2025-06-01,21.5\r\n2026-06-01,23.25\r\n",
       report("readings", shown_uri(), R"(["readings"])",
              R"(SELECT * FROM "readings")",
              "[+] Column                    : * (implied)\n"
              "[+] Table                     : \"readings\" ← "
              "\"readings\"\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + " " + c.location);
    std::vector<std::string> args = {"sql", "-q", c.request, "--database",
                                     c.location};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult result = quorvane(args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST_F(SqlPostgresqlTest, StatementsMeanWhatTheyReadWhateverTheOwnerSet) {
  // The owner of legacy made backslashes escape in string literals and put
  // public before pg_catalog, where a sum takes the largest value.
  struct Case {
    std::string request, tables, statement, reading, out;
  };
  const Case cases[] = {
      // A quoted text of the question that would end its literal.
      {R"(city of clients whose name is "Q\' OR true --")", R"(["clients"])",
       R"(SELECT city FROM "clients" WHERE name = 'Q\'' OR true --')",
       "[+] Column                    : city ← \"city\"\n"
       "[+] Table                     : \"clients\" ← \"clients\"\n"
       "[+] Condition                 : name = 'Q\\'' OR true --' ← \"name "
       "is \"Q\\' OR true --\"\"\n",
       "city\r\n"},
      // A value of the database that would.
      {R"(orders of D\'Arcy)", R"(["orders", "clients"])",
       R"(SELECT t1.* FROM "orders" AS t1 JOIN "clients" AS t2 ON t1.client_id = t2.id WHERE t2.name = 'D\''Arcy')",
       "[+] Column                    : t1.* (implied)\n"
       "[+] Table                     : \"orders\" ← \"orders\"\n"
       "[+] Table                     : \"clients\" (implied)\n"
       "[+] Condition                 : t2.name = 'D\\''Arcy' ← "
       "\"D\\'Arcy\"\n",
       "id,client_id,amount\r\n1,1,10\r\n2,1,20\r\n"},
      // A pattern escaped with a backslash.
      {R"(clients whose name contains "50%")", R"(["clients"])",
       R"(SELECT name FROM "clients" WHERE name LIKE '%50\%%' ESCAPE '\')",
       "[+] Column                    : name (implied)\n"
       "[+] Table                     : \"clients\" ← \"clients\"\n"
       "[+] Condition                 : name LIKE '%50\\%%' ESCAPE '\\' ← "
       "\"contains \"50%\"\"\n",
       "name\r\n50% Off\r\n"},
      // The built-in sum, not the owner's.
      {"total amount of orders", R"(["orders"])",
       R"(SELECT sum(amount) FROM "orders")",
       "[+] Column                    : sum(amount) ← \"total amount\"\n"
       "[+] Table                     : \"orders\" ← \"orders\"\n",
       "sum\r\n35\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const ProcessResult result =
        quorvane({"sql", "-q", c.request, "--database", uri("legacy"),
                  "--execute", "--format", "csv"});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, report(c.request, shown_uri("legacy"), c.tables,
                                 c.statement, c.reading, false));
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST_F(SqlPostgresqlTest, TheUsersOwnSessionOptionsAreHonoured) {
  // PGOPTIONS, and the options of a service in a service file, as psql
  // takes them; the dates show which style the session was given.
  const testing::TempDir folder;
  const auto services = folder.path() / "pg_service.conf";
  testing::write_file(services, "[shop]\nhost=127.0.0.1\nport=" + port() +
                                    "\ndbname=shop\nuser=reader\n"
                                    "options=-c DateStyle=SQL,DMY\n");
  struct Case {
    std::string location;
    std::vector<std::string> environment;
    std::string out;
  };
  const Case cases[] = {
      {uri(),
       {"PGOPTIONS=-c DateStyle=German"},
       "id,customer_id,amount,created_at\r\n"
       "10,1,500,02.01.2026 00:00:00\r\n"
       "11,1,700.25,03.02.2026 00:00:00\r\n"},
      {"postgres:service=shop",
       {"PGSERVICEFILE=" + services.string(), "PGPASSWORD=" + password()},
       "id,customer_id,amount,created_at\r\n"
       "10,1,500,02/01/2026 00:00:00\r\n"
       "11,1,700.25,03/02/2026 00:00:00\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ProcessOptions options;
    options.environment = c.environment;
    const ProcessResult result =
        quorvane({"sql", "-q", "invoices of Asha", "--database", c.location,
                  "--execute", "--format", "csv"},
                 options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
}

TEST_F(SqlPostgresqlTest, TheStatementIsCancelledAtTheTimeLimitAndOnCtrlC) {
  // Each row of sensors costs the server 10 ms: 30 s for them all.
  const std::string request = "show all sensors";
  const std::string shown = report(
      request, shown_uri(), R"(["sensors"])", R"(SELECT * FROM "sensors")",
      "[+] Column                    : * (implied)\n"
      "[+] Table                     : \"sensors\" ← \"sensors\"\n");
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    bool interrupt;
    std::string out, err;
  };
  const Case cases[] = {
      {"timeout",
       {"--timeout", "1"},
       false,
       shown,
       "Error: interrupted after the time limit of 1 s\n"},
      {"Ctrl-C",
       {"--format", "csv"},
       true,
       "",
       shown + "Error: interrupted by Ctrl-C\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.interrupt && !testing::can_control_children()) {
      continue;  // no way here to send a child Ctrl-C
    }
    std::vector<std::string> args = {"sql",        "-q",  request,
                                     "--database", uri(), "--execute",
                                     "--max-rows", "5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessOptions options;
    if (c.interrupt) options.interrupt_when_err_has = "SQL query compiled";
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = quorvane(args, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(15));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST_F(SqlPostgresqlTest, ASilentServerIsGivenUpAtTheTimeLimitAndOnCtrlC) {
  // Once the statement is sent, the path to the server carries nothing
  // more: the server never sees it, and no answer and no error ever come.
  const SilentPeer path(static_cast<uint16_t>(std::stoi(port())),
                        R"(SELECT name FROM "customers")");
  const std::string location = "postgresql://reader:" + password() +
                               "@127.0.0.1:" + std::to_string(path.port()) +
                               "/shop?sslmode=disable";
  const std::string shown_location =
      "postgresql://reader:***@127.0.0.1:" + std::to_string(path.port()) +
      "/shop?sslmode=disable";
  const std::string shown =
      report("show all customers", shown_location, R"(["customers"])",
             R"(SELECT name FROM "customers")",
             "[+] Column                    : name (implied)\n"
             "[+] Table                     : \"customers\" ← "
             "\"customers\"\n");
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    bool interrupt;
    std::string out, err;
  };
  const Case cases[] = {
      {"timeout",
       {"--timeout", "1"},
       false,
       shown,
       "Error: interrupted after the time limit of 1 s\n"},
      {"Ctrl-C",
       {"--format", "csv"},
       true,
       "",
       shown + "Error: interrupted by Ctrl-C\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.interrupt && !testing::can_control_children()) continue;
    std::vector<std::string> args = {
        "sql", "-q", "show all customers", "--database", location, "--execute"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessOptions options;
    options.timeout = seconds(20);
    if (c.interrupt) options.interrupt_when_err_has = "SQL query compiled";
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = quorvane(args, options);
    // The time limit, half a second for an answer to the cancel request,
    // and the program's start: never the runner's 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
  }

  // Over MCP the stalled call ends at its time limit, the next one is
  // answered, and the server ends with its input.
  ProcessOptions requests;
  requests.stdin_data =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sql","arguments":{"query":"show all customers","database":")" +
      location +
      R"(","execute":true,"timeout":1}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"sql","arguments":{"query":"show all customers","database":")" +
      uri() + R"(","execute":true,"format":"csv"}}})" + "\n";
  requests.end_input = true;
  requests.timeout = seconds(20);
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = quorvane({"mcp", "--serve"}, requests);
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const size_t stalled = result.out.find(R"({"jsonrpc":"2.0","id":2,)");
  ASSERT_NE(stalled, std::string::npos) << result.out;
  const std::string reply =
      result.out.substr(stalled, result.out.find('\n', stalled) - stalled);
  // The report before the error is there when the schema was read before
  // the path fell silent (not always so for a program under Wine).
  EXPECT_TRUE(reply.ends_with(
      R"(Error: interrupted after the time limit of 1 s\n"}],"isError":true}})"))
      << reply;
  EXPECT_NE(result.out.find(R"({"jsonrpc":"2.0","id":3,"result":)"),
            std::string::npos)
      << result.out;
}

TEST_F(SqlPostgresqlTest, ConnectingEndsAtTheTimeLimitAndOnCtrlC) {
  // A server that accepts and never answers, behind every host of the
  // location; libpq's connect_timeout would wait per host, or not at all.
  const SilentPeer server(std::nullopt, "");
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string eight_hosts = host;
  for (int i = 1; i < 8; ++i) eight_hosts += "," + host;
  struct Case {
    std::string location;
    std::vector<std::string> extra;
    bool interrupt;
    std::string err;
  };
  const Case cases[] = {
      {"postgresql://reader@" + eight_hosts + "/shop?sslmode=disable",
       {"--timeout", "1"},
       false,
       "Error: interrupted after the time limit of 1 s\n"},
      {"postgresql://reader@" + host + "/shop?connect_timeout=0",
       {"--timeout", "1"},
       false,
       "Error: interrupted after the time limit of 1 s\n"},
      {"postgres:host=127.0.0.1 port=" + std::to_string(server.port()) +
           " connect_timeout=0",
       {},
       true,
       "Error: interrupted by Ctrl-C\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    if (c.interrupt && !testing::can_control_children()) continue;
    std::vector<std::string> args = {"sql",        "-q",       "customers",
                                     "--database", c.location, "--execute"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessOptions options;
    options.timeout = seconds(30);
    if (c.interrupt) options.interrupt_after = std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = quorvane(args, options);
    // The time limit and the program's start: not a wait per host.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST_F(SqlPostgresqlTest, EachErrorIsClearAndShowsNoPassword) {
  struct Case {
    std::string location;
    std::string error;  // the whole line, or its start when it ends in '…'
  };
  const testing::net::RefusingPort refusing;
  const std::string refused = std::to_string(refusing.port());
  const Case cases[] = {
      {"postgresql://reader:" + password() + "@127.0.0.1:" + refused + "/shop",
       "cannot connect to \"postgresql://reader:***@127.0.0.1:" + refused +
           "/shop\": connection to server at \"127.0.0.1\", port " + refused +
           " failed: …"},
      {uri("shop", "not-" + password()),
       "cannot connect to \"" + shown_uri() +
           "\": connection to server at \"127.0.0.1\", port " + port() +
           " failed: FATAL:  password authentication failed for user "
           "\"reader\""},
      {uri("nowhere"),
       "cannot connect to \"" + shown_uri("nowhere") +
           "\": connection to server at \"127.0.0.1\", port " + port() +
           " failed: FATAL:  database \"nowhere\" does not exist"},
      {uri("empty"),
       "the database \"" + shown_uri("empty") + "\" has no tables"},
      {"postgres:host=127.0.0.1 password=" + password() + " colour=blue",
       "cannot read the connection string \"postgres:host=127.0.0.1 "
       "password=*** colour=blue\": invalid connection option \"colour\""},
      // A URI after "postgres:", and the client key's passphrase.
      {"postgres:" + uri("shop", "not-" + password()) +
           "?sslpassword=" + password(),
       "cannot connect to \"postgres:" + shown_uri() +
           "?sslpassword=***\": connection to server at \"127.0.0.1\", port " +
           port() +
           " failed: FATAL:  password authentication failed for user "
           "\"reader\""},
      // A password pasted with a '/' or '@', which libpq would read as
      // part of the host, port and path.
      {uri("shop", password() + "/" + password()),
       "cannot read the connection string \"" + shown_uri() +
           "\": a password in it holds a \"/\", \"@\" or \"&\" that the URI "
           "must write as %2F, %40 or %26"},
      {"postgresql://reader:" + password() + "@" + password() +
           "@127.0.0.1:" + port() + "/shop",
       "cannot read the connection string \"" + shown_uri() +
           "\": a password in it holds a \"/\", \"@\" or \"&\" that the URI "
           "must write as %2F, %40 or %26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ProcessResult result = quorvane(
        {"sql", "-q", "customers", "--database", c.location, "--execute"});
    EXPECT_EQ(result.out, "");
    if (c.error.ends_with("…")) {
      const std::string start =
          "Error: " + c.error.substr(0, c.error.size() - sizeof("…") + 1);
      EXPECT_TRUE(result.err.starts_with(start)) << result.err;
      EXPECT_TRUE(result.err.ends_with("\n"));
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
    } else {
      EXPECT_EQ(result.err, "Error: " + c.error + "\n");
    }
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST_F(SqlPostgresqlTest, TheMcpToolAnswersOverTheServerWithoutThePassword) {
  ProcessOptions requests;
  requests.stdin_data =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sql","arguments":{"query":"user of logins","database":")" +
      uri() +
      R"(","execute":true,"format":"csv"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"sql","arguments":{"query":"customers","database":")" +
      uri("shop", "not-" + password()) + R"("}}})" + "\n" +
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"sql","arguments":{"query":"customers","database":"postgres:)" +
      uri() + "?sslpassword=" + password() + R"("}}})" + "\n";
  requests.end_input = true;
  const ProcessResult result = quorvane({"mcp", "--serve"}, requests);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const size_t call = result.out.find(R"({"jsonrpc":"2.0","id":2,)");
  ASSERT_NE(call, std::string::npos) << result.out;
  const std::string reply = result.out.substr(call);
  EXPECT_NE(reply.find(R"(\nuser\r\nasha\r\nben\r\n"}])"), std::string::npos)
      << reply;
  EXPECT_NE(reply.find(R"("database":")" + shown_uri() + "\""),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find(R"("dialect":"PostgreSql")"), std::string::npos);
  EXPECT_NE(reply.find(R"("rows":{"shown":2,"not_shown":0})"),
            std::string::npos)
      << reply;
  EXPECT_NE(
      reply.find(
          R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"Error: cannot connect to \")" +
          shown_uri() + "\\\""),
      std::string::npos)
      << reply;
  EXPECT_NE(reply.find(R"("database":"postgres:)" + shown_uri() +
                       "?sslpassword=***\""),
            std::string::npos)
      << reply;
}

TEST_F(SqlPostgresqlTest, SchemaCountsButNeverNamesTheTablesNotReadable) {
  const ProcessResult result =
      quorvane({"schema", "--database", uri(), "--table", "invoices"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  // The foreign key to secrets, which the reader may not read, is left out.
  EXPECT_EQ(result.out,
            "[*] Reading the Database Schema...\n"
            "[+] Database                  : \"" +
                shown_uri() +
                "\"\n"
                "[+] Dialect Target            : PostgreSql\n"
                "[+] Tables                    : 1\n"
                "[!] Tables Not Readable       : 1 (left out: this user may "
                "not read them)\n"
                "[+] Table                     : \"invoices\" (rows not "
                "estimated)\n"
                "    \"id\" integer\n"
                "    \"customer_id\" integer\n"
                "    \"amount\" numeric\n"
                "    \"created_at\" timestamp without time zone\n"
                "    FOREIGN KEY (\"customer_id\") REFERENCES \"customers\" "
                "(\"id\")\n");
  EXPECT_EQ(result.out.find("secrets"), std::string::npos);
  const ProcessResult analysed =
      quorvane({"schema", "--database", uri(), "--table", "customers",
                "--format", "json"});
  EXPECT_NE(
      analysed.out.find(R"("estimated_rows":3,"estimated_from":"statistics")"),
      std::string::npos)
      << analysed.out;
  const ProcessResult secret =
      quorvane({"schema", "--database", uri(), "--table", "secrets"});
  EXPECT_EQ(secret.out, "");
  EXPECT_EQ(secret.err, "Error: the database \"" + shown_uri() +
                            "\" has no table \"secrets\" this user may read\n");
  EXPECT_EQ(secret.exit_code, 1);
}

}  // namespace
}  // namespace quorvane
