// A small HTTP and HTTPS server on 127.0.0.1 for tests of the updater. It
// serves canned responses by path and can misbehave on purpose: state a
// wrong length, cut the connection, go silent after the headers, or send
// the body a few bytes at a time. It
// serves one connection at a time, at most 200 of them, stops by itself two
// minutes after it starts, and stops at once when the object goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/socket.hpp"

namespace quorvane::testing {

struct TestResponse {
  int status = 200;
  // The phrase on the status line; deliberately not the standard one.
  std::string reason = "Served By Test";
  std::string body = {};
  // Zero bytes sent after `body`, so that large bodies need no memory.
  uint64_t zero_padding = 0;
  // Chunked transfer coding, stating no length, instead of Content-Length.
  bool chunked = false;
  // A Content-Length to claim in place of the true one.
  std::optional<uint64_t> stated_length = std::nullopt;
  // Closes the connection after this many body bytes.
  std::optional<uint64_t> cut_after = std::nullopt;
  // Sends the headers, then nothing, until the client gives up.
  bool stall_after_headers = false;
  // Sends the body `trickle_bytes` at a time with `trickle_pause` between
  // pieces, until it is sent, the client gives up or 20 seconds pass.
  size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  std::vector<std::string> extra_headers = {};  // whole lines, without CRLF
};

class TestHttpServer {
 public:
  struct Tls {
    std::string certificate_pem;
    std::string key_pem;
  };

  // Listens on 127.0.0.1 on a free port; with `tls`, speaks HTTPS only.
  explicit TestHttpServer(std::optional<Tls> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Serves `response` for GET `path` from now on.
  void route(const std::string& path, TestResponse response);

  // "http://127.0.0.1:<port><path>", or https when serving TLS.
  std::string url(std::string_view path) const;
  uint16_t port() const { return port_; }

  int requests() const { return requests_; }

 private:
  void serve();
  void handle(net::Socket client);

  std::optional<Tls> tls_;
  void* ssl_context_ = nullptr;  // SSL_CTX*, kept out of this header
  net::Socket listener_ = net::NO_SOCKET;
  uint16_t port_ = 0;
  std::mutex routes_mutex_;
  std::map<std::string, TestResponse> routes_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace quorvane::testing
