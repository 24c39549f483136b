// The load client of bench/mcp_http_bench.mjs: C sessions of Streamable
// HTTP at once, each on a kept-alive connection of its own and a thread of
// its own, each `initialize`, `notifications/initialized` and then N
// `tools/call` of `sql` one after another. Written in C++ on blocking
// sockets so that the client costs the machine little beside the server it
// measures (a node client costs more per request than the faster server).
//
//   mcp_http_load HOST PORT PATH CLIENTS REQUESTS
//
// Prints one line: the seconds from the first call to the last reply, then
// the median and the 99th percentile of the calls' latencies in ms. Exits
// 1 with a message when a reply is not a successful call.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  std::string host;
  std::string port;
  std::string path;
};

// The defaults stand when a header is absent: HTTP/1.1 keeps a connection open unless told
// otherwise.
struct Reply {
  int status = 0;
  std::string session;
  std::string body;
  bool closes = false;
};

// Header names are case-insensitive. The casts matter because std::tolower is undefined for a
// negative char.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// One kept-alive HTTP/1.1 connection, one request at a time.
class Connection {
 public:
  explicit Connection(const Target& target) : target_(target) { open(); }
  ~Connection() { ::close(socket_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one request and blocks until its whole reply is read, so there is never more than one
  // reply outstanding. An empty `session` leaves out both session headers, as `initialize` needs:
  // the server assigns the id in its reply.
  Reply post(std::string_view body, std::string_view session) {
    std::string request = "POST " + target_.path +
                          " HTTP/1.1\r\nHost: " + target_.host + ":" +
                          target_.port +
                          "\r\nContent-Type: application/json\r\n"
                          "Accept: application/json, text/event-stream\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!session.empty()) {
      request += "Mcp-Session-Id: ";
      request += session;
      request += "\r\nMCP-Protocol-Version: 2025-06-18\r\n";
    }
    request += "\r\n";
    request += body;
    send_all(request);
    Reply reply = read_reply();
    // A server closes a kept-alive connection after so many requests.
    if (reply.closes) {
      ::close(socket_);
      // The session outlives the socket because its id travels in a header. Reconnecting here,
      // before the reply is returned, puts its cost in the latency of the call just made.
      open();
    }
    return reply;
  }

 private:
  void open() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target_.host.c_str(), target_.port.c_str(), &hints,
                      &found) != 0) {
      throw std::runtime_error("cannot resolve " + target_.host);
    }
    socket_ = ::socket(found->ai_family, SOCK_STREAM, 0);
    const bool connected = socket_ >= 0 && ::connect(socket_, found->ai_addr,
                                                     found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) throw std::runtime_error("cannot connect");
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, which would add to the measured latencies.
    const int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bytes left from a previous connection would otherwise be taken for the start of the next
    // reply.
    buffer_.clear();
  }

  // A send may accept only part of the bytes, so the view shrinks by what was taken until nothing
  // is left.
  void send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), 0);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // Reads more bytes into the buffer.
  void fill() {
    char chunk[16384];
    for (;;) {
      const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      // Zero means the peer closed in an orderly way. That is an error too, since this is called
      // only while part of a reply is still due.
      if (got <= 0) throw std::runtime_error("the server closed");
      buffer_.append(chunk, static_cast<size_t>(got));
      return;
    }
  }

  // Index just past "\r\n" at or after `from`, reading as needed.
  size_t line_end(size_t from) {
    for (;;) {
      // Searching again from `from` after each read finds a line end whose two characters arrived
      // in separate reads.
      const size_t found = buffer_.find("\r\n", from);
      if (found != std::string::npos) return found + 2;
      fill();
    }
  }

  // Expects the buffer to start at a status line, and restores that by erasing exactly the bytes
  // of the reply it parsed.
  Reply read_reply() {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    Reply reply;
    // This view points into the buffer, and a later read may reallocate it. All headers are
    // therefore parsed before the body is read, and the session id is copied out.
    const std::string_view head(buffer_.data(), head_end);
    size_t space = head.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at index 8, so parsing starts at 9 and stops after
    // 200.
    std::from_chars(head.data() + space + 1, head.data() + head.size(),
                    reply.status);
    size_t length = 0;
    bool chunked = false;
    // `at` sits on the line break before the next header. The last header has no break within
    // `head`, so its end is clamped to the head's size, which also ends the loop.
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;) {
      const size_t start = at + 2;
      const size_t end = std::min(head.find("\r\n", start), head.size());
      const std::string_view line = head.substr(start, end - start);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (equal_ignoring_case(name, "content-length")) {
          std::from_chars(value.data(), value.data() + value.size(), length);
        } else if (equal_ignoring_case(name, "transfer-encoding")) {
          chunked = equal_ignoring_case(value, "chunked");
        } else if (equal_ignoring_case(name, "mcp-session-id")) {
          reply.session = std::string(value);
        } else if (equal_ignoring_case(name, "connection")) {
          reply.closes = equal_ignoring_case(value, "close");
        }
      }
      at = end < head.size() ? end : std::string_view::npos;
    }
    size_t at = head_end + 4;
    if (chunked) {
      for (;;) {
        const size_t size_end = line_end(at);
        size_t size = 0;
        // Chunk sizes are hexadecimal, and parsing stops at the first other character: "1a" gives
        // 26, so 28 bytes are awaited, the data and its closing line break. A size of 0 ends the
        // body.
        std::from_chars(buffer_.data() + at, buffer_.data() + size_end, size,
                        16);
        at = size_end;
        while (buffer_.size() < at + size + 2) fill();
        reply.body.append(buffer_, at, size);
        at += size + 2;
        if (size == 0) break;
      }
    } else {
      while (buffer_.size() < at + length) fill();
      reply.body.assign(buffer_, at, length);
      at += length;
    }
    buffer_.erase(0, at);
    return reply;
  }

  // Held by reference, so the target must outlive the connection; main's does, as it joins its
  // threads before returning.
  const Target& target_;
  int socket_ = -1;
  std::string buffer_;
};

const char* const INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
    R"("protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"mcp-bench","version":"1.0.0"}}})";
// Without an id this is a JSON-RPC notification, which gets no result; main does not look at its
// reply.
const char* const INITIALIZED =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

std::string call(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"sql",)"
         R"("arguments":{"query":"top 10 customers by total_spend"}}})";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: mcp_http_load HOST PORT PATH CLIENTS REQUESTS\n",
               stderr);
    return 2;
  }
  const Target target{argv[1], argv[2], argv[3]};
  const int clients = std::atoi(argv[4]);
  const int requests = std::atoi(argv[5]);
  if (clients <= 0 || requests <= 0) {
    std::fputs("mcp_http_load: CLIENTS and REQUESTS are positive\n", stderr);
    return 2;
  }

  // Sized before the threads start, so each client fills its own element without a lock.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::mutex failure_mutex;
  std::string failure;
  Clock::time_point started;
  // The completion step runs once the last client arrives and before any is released, so `started`
  // is set before the first call. std::barrier requires it to be noexcept.
  std::barrier ready(clients,
                     [&started]() noexcept { started = Clock::now(); });
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double>& mine = latencies[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(requests));
      bool waited = false;
      try {
        Connection connection(target);
        const Reply opened = connection.post(INITIALIZE, {});
        if (opened.status != 200 || opened.session.empty()) {
          throw std::runtime_error("initialize: " +
                                   std::to_string(opened.status));
        }
        connection.post(INITIALIZED, opened.session);
        // Waiting here keeps connecting and the handshakes out of the elapsed time, and makes the
        // clients start their calls together.
        ready.arrive_and_wait();
        waited = true;
        for (int id = 1; id <= requests; ++id) {
          const auto from = Clock::now();
          const Reply reply = connection.post(call(id), opened.session);
          mine.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - from)
                  .count());
          // A tool that fails still answers with status 200 and reports it as isError in the body,
          // so the status alone does not prove success.
          if (reply.status != 200 ||
              reply.body.find("\"content\"") == std::string::npos ||
              reply.body.find("\"isError\":true") != std::string::npos) {
            throw std::runtime_error(
                "tools/call: " + std::to_string(reply.status) + " " +
                reply.body.substr(0, 200));
          }
        }
      } catch (const std::exception& error) {
        // A client that fails before the barrier must give up its place, or the others would wait
        // forever. One that has passed it has already been counted.
        if (!waited) ready.arrive_and_drop();
        const std::lock_guard lock(failure_mutex);
        // Only the first failure recorded is kept; the other clients carry on with their calls.
        if (failure.empty()) failure = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed =
      std::chrono::duration<double>(Clock::now() - started).count();
  if (!failure.empty()) {
    std::fprintf(stderr, "mcp_http_load: %s\n", failure.c_str());
    return 1;
  }
  // With no failure each client has recorded all its requests, so there is at least one latency to
  // index below.
  std::vector<double> all;
  for (const auto& mine : latencies)
    all.insert(all.end(), mine.begin(), mine.end());
  std::ranges::sort(all);
  // The rank is cut down to an index: of 150 sorted latencies, 0.5 picks index 75 and 0.99 gives
  // 148.5, so index 148. The clamp keeps the index within the vector.
  const auto at = [&all](double p) {
    return all[std::min(
        all.size() - 1,
        static_cast<size_t>(static_cast<double>(all.size()) * p))];
  };
  std::printf("%.6f %.6f %.6f\n", elapsed, at(0.5), at(0.99));
  return 0;
}
