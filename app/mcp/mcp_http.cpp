#include "app/mcp/mcp_http.hpp"

// cpp-httplib, whole (scripts/fetch-httplib.sh); it includes the system's
// socket headers itself, as Asio does. The connections the system accepts
// before the server takes them wait in a queue of this length (the
// library's own, 5, drops clients that come together).
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/mcp/http_framing.hpp"
#include "common/hex.hpp"
#include "common/sha256.hpp"

namespace quorvane {
namespace {

constexpr std::string_view ENDPOINT = "/mcp";
constexpr std::string_view JSON_TYPE = "application/json";

// The connections served at once, each on a thread of its own while it is
// open.
constexpr size_t MAX_CONNECTIONS = 128;
// How long a request may take to come whole, head and body, from its first
// byte.
constexpr std::chrono::seconds REQUEST_TIMEOUT{30};
// The tool calls run or waiting for their session's turn at once, each on
// a connection's thread: half of them, so that the others always have
// threads for initialize and the rest.
constexpr size_t MAX_CALLS = MAX_CONNECTIONS / 2;
// How long a stop waits for the requests being answered.
constexpr std::chrono::seconds STOP_GRACE{3};
// How long a read or a write of a connection may wait for the client: a
// slow client loses its connection, never holds a thread longer.
constexpr time_t READ_TIMEOUT_SECONDS = 10;
constexpr time_t WRITE_TIMEOUT_SECONDS = 10;
// An idle kept-alive connection is closed after this long, and after this
// many requests.
constexpr time_t KEEP_ALIVE_SECONDS = 5;
constexpr size_t KEEP_ALIVE_REQUESTS = 1000;
// How often the serving thread looks for a stop request and idle sessions.
constexpr std::chrono::milliseconds POLL_INTERVAL{100};
constexpr std::chrono::seconds EXPIRY_INTERVAL{1};
// Progress of one call is reported at most this often.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
// Random bytes of a session id, written as twice as many hex digits.
constexpr size_t SESSION_ID_BYTES = 32;

// JSON-RPC codes of the transport's refusals (the range the protocol leaves
// to implementations).
constexpr int TRANSPORT_ERROR = -32000;
constexpr int SESSION_NOT_FOUND = -32001;

// The revisions of the protocol a client may name in MCP-Protocol-Version.
constexpr std::array<std::string_view, 4> PROTOCOL_REVISIONS = {
    "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string error_body(int code, std::string_view message) {
  std::string body = R"({"jsonrpc":"2.0","id":null,"error":{"code":)";
  body += std::to_string(code);
  body += R"(,"message":")";
  // The messages are this file's own: plain ASCII without quotes.
  body += message;
  body += R"("}})";
  return body;
}

void refuse(httplib::Response& res, int status, int code,
            std::string_view message) {
  res.status = status;
  res.set_content(error_body(code, message), std::string(JSON_TYPE));
}

// The host part of "host[:port]" or "[v6]:port", brackets kept.
std::string_view host_of(std::string_view authority) {
  if (authority.starts_with('[')) {
    const size_t end = authority.find(']');
    return end == std::string_view::npos ? authority
                                         : authority.substr(0, end + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// Whether an Origin header names a page of this machine: http or https on
// a loopback host.
bool is_loopback_origin(std::string_view origin) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (starts_ignoring_case(origin, scheme)) {
      origin.remove_prefix(scheme.size());
      if (origin.find('/') != std::string_view::npos) return false;
      return is_loopback_host(host_of(origin));
    }
  }
  return false;
}

// The system's own random source, named so that the library never falls
// back to a pseudo-random generator: getrandom(2), through getentropy, on
// Linux; RtlGenRandom, through rand_s, on Windows.
#ifdef _WIN32
constexpr const char* RANDOM_SOURCE = "rand_s";
#else
constexpr const char* RANDOM_SOURCE = "getentropy";
#endif

// A session id that cannot be guessed: SESSION_ID_BYTES from the system's
// random source, as hex digits; empty when the source fails.
std::string new_session_id() {
  std::array<uint8_t, SESSION_ID_BYTES> bytes{};
  try {
    std::random_device source(RANDOM_SOURCE);
    for (size_t i = 0; i < bytes.size(); i += sizeof(uint32_t)) {
      const auto word = static_cast<uint32_t>(source());
      for (size_t j = 0; j < sizeof(uint32_t); ++j) {
        bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return to_hex(bytes);
}

// A connection as the library's request handling reads and writes it, at
// a system call or two a request where the library's own stream spends
// about ten. Reads and writes block on the socket, whose receive and send
// timeouts the library set when it accepted it, instead of polling before
// each; the first write of a response (its status line and headers) waits
// for the body and goes out with it in one send, or before the next read,
// or at the end of the exchange; the connection's addresses, which every
// request asks for, are looked up once.
//
// The stream also frames each request before the library reads it: the
// head is read whole (within MAX_HEAD_BYTES) and checked by
// check_request_head, and the library is then handed that one message and
// nothing past it: the head and the Content-Length body, or the head and
// the chunked body decoded, or the head alone; past its end a read gives
// the end of the stream. A request must come whole within REQUEST_TIMEOUT
// of its first byte, and each write must be taken within twice the write
// timeout, whatever the client's pace.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t socket, timeval read_timeout, timeval write_timeout)
      : socket_(socket),
        read_timeout_(read_timeout),
        write_timeout_(std::chrono::seconds(write_timeout.tv_sec) +
                       std::chrono::microseconds(write_timeout.tv_usec)) {}

  // Waits for the first bytes of the next request: false when none came
  // for `keep_alive`, or the connection failed, or `listening` was closed
  // (the server stops).
  bool wait_for_request(std::chrono::seconds keep_alive,
                        const std::atomic<socket_t>& listening) {
    if (buffered() > 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + keep_alive;
    while (listening != INVALID_SOCKET) {
      const ssize_t ready = httplib::detail::select_read(
          socket_, 0, std::chrono::microseconds(KEEP_ALIVE_SLICE).count());
      if (ready > 0) {
        ready_ = true;
        return true;
      }
      if (ready < 0 || std::chrono::steady_clock::now() >= deadline) break;
    }
    return false;
  }

  // Reads the next request's head and begins its exchange: the response's
  // first write is held, and reads give this request's message only.
  // Returns the request's framing; or the refusal to send when the head is
  // too long or malformed; or no refusal when the connection failed or the
  // head did not come in time.
  tl::expected<RequestFraming, std::optional<HttpRefusal>> begin_request() {
    deadline_ = std::chrono::steady_clock::now() + REQUEST_TIMEOUT;
    holding_ = true;
    decoder_.reset();
    decoded_.clear();
    decoded_at_ = 0;
    body_refusal_.reset();
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
      end_ -= begin_;
      begin_ = 0;
    }
    size_t searched = 0;
    size_t head = 0;
    while ((head = request_head_end(received().substr(searched))) == 0) {
      searched = end_ < 3 ? 0 : end_ - 3;
      if (end_ == buffer_.size()) {
        return tl::unexpected(oversized_head(received()));
      }
      if (!wait_readable()) return tl::unexpected(std::nullopt);
      const ssize_t got = httplib::detail::read_socket(
          socket_, buffer_.data() + end_, buffer_.size() - end_,
          CPPHTTPLIB_RECV_FLAGS);
      if (got <= 0) return tl::unexpected(std::nullopt);
      end_ += static_cast<size_t>(got);
    }
    head += searched;
    auto framing = check_request_head(received().substr(0, head));
    if (!framing) return tl::unexpected(std::move(framing.error()));
    plain_left_ = head;
    if (framing->body == RequestFraming::Body::Length) {
      plain_left_ += framing->length;
    } else if (framing->body == RequestFraming::Body::Chunked) {
      decoder_.emplace(MAX_HTTP_BODY_BYTES);
    }
    return framing;
  }

  // Whether the request's message has been read to its end, so that the
  // next request on the connection starts where it ended.
  bool message_read() const {
    return plain_left_ == 0 &&
           (!decoder_ || (decoder_->done() && decoded_at_ == decoded_.size()));
  }

  // Why the request's chunked body was refused, if it was.
  const std::optional<HttpRefusal>& body_refusal() const {
    return body_refusal_;
  }

  // Answers the request with `refusal`, written here (the library never
  // saw the request), and the connection closes.
  void refuse(const HttpRefusal& refusal) {
    const std::string body = error_body(TRANSPORT_ERROR, refusal.message);
    std::string response = "HTTP/1.1 " + std::to_string(refusal.status) + " ";
    response += httplib::detail::status_message(refusal.status);
    response += "\r\nConnection: close\r\nContent-Length: ";
    response += std::to_string(body.size());
    response += "\r\nContent-Type: ";
    response += JSON_TYPE;
    response += "\r\n\r\n";
    response += body;
    holding_ = false;
    held_.clear();
    send_all(response.data(), response.size());
  }

  // Sends what is held; false when the send failed.
  bool flush() {
    if (held_.empty()) return true;
    const bool sent = send_all(held_.data(), held_.size());
    held_.clear();
    return sent;
  }

  bool is_readable() const override {
    return buffered() > 0 ||
           httplib::detail::select_read(socket_, read_timeout_.tv_sec,
                                        read_timeout_.tv_usec) > 0;
  }

  bool is_writable() const override {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(write_timeout_);
    return httplib::detail::select_write(
               socket_, static_cast<time_t>(seconds.count()),
               static_cast<time_t>((write_timeout_ - seconds).count())) > 0 &&
           httplib::detail::is_socket_alive(socket_);
  }

  // The next bytes of the request's message; 0 at its end.
  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (plain_left_ > 0) {
      const ssize_t got = read_connection(
          ptr, static_cast<size_t>(std::min<uint64_t>(size, plain_left_)));
      if (got > 0) plain_left_ -= static_cast<uint64_t>(got);
      return got;
    }
    if (!decoder_) return 0;
    while (decoded_at_ == decoded_.size()) {
      if (decoder_->done()) return 0;
      decoded_.clear();
      decoded_at_ = 0;
      if (buffered() == 0 && !fill()) return -1;
      auto taken = decoder_->decode(received().substr(begin_), decoded_);
      if (!taken) {
        body_refusal_ = std::move(taken.error());
        return -1;
      }
      begin_ += *taken;
    }
    const size_t taken = std::min(size, decoded_.size() - decoded_at_);
    std::memcpy(ptr, decoded_.data() + decoded_at_, taken);
    decoded_at_ += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (holding_) {
      holding_ = false;
      held_.assign(ptr, size);
      return static_cast<ssize_t>(size);
    }
    bool sent = false;
    if (held_.empty()) {
      sent = send_all(ptr, size);
    } else {
      held_.append(ptr, size);
      sent = flush();
    }
    return sent ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!remote_.known) {
      httplib::detail::get_remote_ip_and_port(socket_, remote_.ip,
                                              remote_.port);
      remote_.known = true;
    }
    ip = remote_.ip;
    port = remote_.port;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!local_.known) {
      httplib::detail::get_local_ip_and_port(socket_, local_.ip, local_.port);
      local_.known = true;
    }
    ip = local_.ip;
    port = local_.port;
  }

  socket_t socket() const override { return socket_; }

 private:
  // How often an idle connection looks whether the server stops.
  static constexpr std::chrono::milliseconds KEEP_ALIVE_SLICE{100};
  static constexpr size_t BUFFER_BYTES = MAX_HEAD_BYTES;

  struct Address {
    bool known = false;
    std::string ip;
    int port = 0;
  };

  size_t buffered() const { return end_ - begin_; }

  std::string_view received() const { return {buffer_.data(), end_}; }

  // Whether the connection has bytes to read before the request's
  // deadline; the first wait after wait_for_request found some is free.
  bool wait_readable() {
    if (ready_) {
      ready_ = false;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return httplib::detail::select_read(
               socket_, static_cast<time_t>(seconds.count()),
               static_cast<time_t>((left - seconds).count())) > 0;
  }

  // Refills the empty buffer from the connection, sending what is held
  // first (a client may wait for "100 Continue"): false when the
  // connection failed, ended or missed the request's deadline.
  bool fill() {
    if (!flush()) return false;
    begin_ = 0;
    end_ = 0;
    if (!wait_readable()) return false;
    const ssize_t got = httplib::detail::read_socket(
        socket_, buffer_.data(), buffer_.size(), CPPHTTPLIB_RECV_FLAGS);
    if (got <= 0) return false;
    end_ = static_cast<size_t>(got);
    return true;
  }

  // Up to `size` bytes of the connection, buffered first.
  ssize_t read_connection(char* ptr, size_t size) {
    if (buffered() == 0 && !fill()) return -1;
    const size_t taken = std::min(size, buffered());
    std::memcpy(ptr, buffer_.data() + begin_, taken);
    begin_ += taken;
    return static_cast<ssize_t>(taken);
  }

  // Sends all of [data, data + size): false when a send fails, or the
  // client took nothing for the write timeout, or took it so slowly that
  // the write outlasted it.
  bool send_all(const char* data, size_t size) const {
    const auto started = std::chrono::steady_clock::now();
    while (size > 0) {
      const ssize_t sent = httplib::detail::send_socket(socket_, data, size,
                                                        CPPHTTPLIB_SEND_FLAGS);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
      if (size > 0 &&
          std::chrono::steady_clock::now() - started > write_timeout_) {
        return false;
      }
    }
    return true;
  }

  socket_t socket_;
  timeval read_timeout_;
  std::chrono::microseconds write_timeout_;
  std::array<char, BUFFER_BYTES> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  // Whether wait_for_request saw bytes that no read has taken yet.
  bool ready_ = false;
  std::chrono::steady_clock::time_point deadline_;
  // The request's bytes still to be read as they came: the head, and a
  // Content-Length body.
  uint64_t plain_left_ = 0;
  std::optional<ChunkedDecoder> decoder_;
  std::string decoded_;
  size_t decoded_at_ = 0;
  std::optional<HttpRefusal> body_refusal_;
  bool holding_ = false;
  std::string held_;
  mutable Address remote_;
  mutable Address local_;
};

// The connection a thread of the server serves at the moment, for the
// error handler, which sees only the request and its response.
thread_local const ConnectionStream* serving = nullptr;

// Runs each task at once, on the thread that accepted the connection: the
// server hands the connection to a thread of its own from there.
class RunAtOnce final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

// The library's server, with its connections served on ConnectionStream,
// each on a thread of its own, up to MAX_CONNECTIONS at once. A connection
// past them takes the place of the one that has waited longest for its
// next request's bytes (idle, or sending its head slowly), or else of the
// oldest one still waiting for a thread, which is closed; when every
// connection is in the middle of a request, it is closed at once.
class Server final : public httplib::Server {
 public:
  Server() {
    new_task_queue = [] { return new RunAtOnce; };
  }
  ~Server() override = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Ends the connections once the server has stopped listening: those
  // waiting for a request at once, the others when their request is
  // answered. Waits up to `grace` for their threads; false when some are
  // still in a request then (a call that does not heed its cancellation),
  // and are left to run on: this object must then outlive them.
  bool end_connections(std::chrono::steady_clock::duration grace) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (Slot* slot : active_) {
      if (!slot->handling.load())
        httplib::detail::shutdown_socket(slot->socket);
    }
    ready_.notify_all();
    const bool ended =
        ended_.wait_for(lock, grace, [this] { return running_ == 0; });
    lock.unlock();
    for (std::thread& thread : threads_) {
      if (ended) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    threads_.clear();
    return ended;
  }

 private:
  // A connection being served.
  struct Slot {
    socket_t socket = INVALID_SOCKET;
    // In the middle of a request: read whole, being answered.
    std::atomic<bool> handling{false};
    // When it began to wait for its next request.
    std::atomic<std::chrono::steady_clock::rep> waiting_since{0};
    bool evicted = false;
  };

  bool process_and_close_socket(socket_t socket) override {
    admit(socket);
    return true;
  }

  // Hands an accepted connection to a thread: a waiting one, or a new one
  // up to MAX_CONNECTIONS, or the one whose connection is evicted.
  void admit(socket_t socket) {
    const std::lock_guard lock(mutex_);
    if (!stopping_ && waiting_ <= queue_.size()) {
      if (threads_.size() < MAX_CONNECTIONS) {
        ++running_;
        threads_.emplace_back([this] { work(); });
      } else if (!evict_one()) {
        if (queue_.empty()) {
          httplib::detail::close_socket(socket);
          return;
        }
        // No thread has taken the connections queued before it yet (a
        // thread may be slow to start): the oldest of them makes room.
        httplib::detail::shutdown_socket(queue_.front());
        httplib::detail::close_socket(queue_.front());
        queue_.pop_front();
      }
    }
    if (stopping_) {
      httplib::detail::close_socket(socket);
      return;
    }
    queue_.push_back(socket);
    ready_.notify_one();
  }

  // Closes the connection that has waited longest for its next request;
  // false when every connection is in the middle of one.
  bool evict_one() {
    Slot* oldest = nullptr;
    for (Slot* slot : active_) {
      if (slot->evicted || slot->handling.load()) continue;
      if (oldest == nullptr ||
          slot->waiting_since.load() < oldest->waiting_since.load()) {
        oldest = slot;
      }
    }
    if (oldest == nullptr) return false;
    oldest->evicted = true;
    httplib::detail::shutdown_socket(oldest->socket);
    return true;
  }

  // A thread of the server: serves connections until the server stops.
  void work() {
    Slot slot;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++waiting_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --waiting_;
      if (queue_.empty()) break;
      slot.socket = queue_.front();
      queue_.pop_front();
      slot.evicted = false;
      slot.handling.store(false);
      // The connection is the newest before another can be admitted: with
      // the previous connection's time, it would be the first evicted.
      slot.waiting_since.store(
          std::chrono::steady_clock::now().time_since_epoch().count());
      active_.push_back(&slot);
      lock.unlock();
      serve(slot);
      lock.lock();
      std::erase(active_, &slot);
      // Closed under the lock, so that an eviction never shuts down the
      // descriptor once another connection has it.
      httplib::detail::shutdown_socket(slot.socket);
      httplib::detail::close_socket(slot.socket);
    }
    --running_;
    ended_.notify_all();
  }

  // Serves the requests of one connection, kept alive for up to
  // KEEP_ALIVE_REQUESTS requests, as the library's own does.
  void serve(Slot& slot) {
    ConnectionStream stream(slot.socket,
                            timeout(read_timeout_sec_, read_timeout_usec_),
                            timeout(write_timeout_sec_, write_timeout_usec_));
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      slot.handling.store(false);
      slot.waiting_since.store(
          std::chrono::steady_clock::now().time_since_epoch().count());
      if (!stream.wait_for_request(
              std::chrono::seconds(keep_alive_timeout_sec_), svr_sock_)) {
        break;
      }
      auto framing = stream.begin_request();
      if (!framing) {
        if (framing.error()) stream.refuse(*framing.error());
        break;
      }
      slot.handling.store(true);
      bool closed = false;
      serving = &stream;
      bool served = process_request(
          stream, left == 1, closed,
          framing->body == RequestFraming::Body::Chunked
              ? std::function<void(httplib::Request&)>(read_to_the_end)
              : nullptr);
      serving = nullptr;
      served = stream.flush() && served;
      if (!served || closed || !stream.message_read()) break;
    }
  }

  // A chunked request as the library reads it: its body runs to the end
  // of the stream, where ConnectionStream ends the decoded body.
  static void read_to_the_end(httplib::Request& req) {
    req.headers.erase("Transfer-Encoding");
  }

  static timeval timeout(time_t seconds, time_t microseconds) {
    timeval value{};
    value.tv_sec = static_cast<decltype(value.tv_sec)>(seconds);
    value.tv_usec = static_cast<decltype(value.tv_usec)>(microseconds);
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<socket_t> queue_;
  std::vector<std::thread> threads_;
  std::vector<Slot*> active_;
  size_t waiting_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

// One client's session: its MCP session (and hive), the calls it runs and
// when it was last used.
class HttpSession {
 public:
  explicit HttpSession(std::shared_ptr<McpSession> mcp) : mcp_(std::move(mcp)) {
    touch();
  }

  McpSession& mcp() { return *mcp_; }

  // A call of this session: registered for cancellation until it goes.
  class Call {
   public:
    Call(HttpSession& session, std::string id)
        : session_(session),
          id_(std::move(id)),
          cancelled_(std::make_shared<std::atomic<bool>>(false)) {
      const std::lock_guard lock(session_.mutex_);
      session_.calls_.emplace(id_, cancelled_);
      if (session_.ended_) cancelled_->store(true);
    }
    ~Call() {
      const std::lock_guard lock(session_.mutex_);
      auto [first, last] = session_.calls_.equal_range(id_);
      for (auto it = first; it != last; ++it) {
        if (it->second == cancelled_) {
          session_.calls_.erase(it);
          break;
        }
      }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool cancelled() const { return cancelled_->load(); }
    const std::shared_ptr<std::atomic<bool>>& flag() const {
      return cancelled_;
    }

   private:
    HttpSession& session_;
    std::string id_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
  };

  // Runs a tool call once the calls before it have run; returns its reply
  // line, or nothing when it was cancelled.
  std::string run(const ToolCall& call, const Call& registered,
                  std::function<void(uint64_t)> progress) {
    const std::lock_guard lock(run_mutex_);
    if (registered.cancelled()) return {};
    const auto& flag = registered.flag();
    std::string reply = mcp_->run(
        call, CallControl{.cancelled = [flag] { return flag->load(); },
                          .progress = std::move(progress)});
    if (registered.cancelled()) return {};
    return reply;
  }

  // The client cancelled the request `id` (JSON text).
  void cancel(const std::string& id) {
    const std::lock_guard lock(mutex_);
    auto [first, last] = calls_.equal_range(id);
    for (auto it = first; it != last; ++it) it->second->store(true);
  }

  // Ends the session: every call it runs or has waiting is cancelled.
  void end() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    for (auto& [id, flag] : calls_) flag->store(true);
  }

  void touch() {
    last_used_.store(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }

  // Whether no request of this session is being served and none came for
  // `idle`.
  bool idle_for(std::chrono::steady_clock::duration idle) const {
    if (requests_.load() > 0) return false;
    const auto last = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_used_.load()));
    return std::chrono::steady_clock::now() - last > idle;
  }

  std::atomic<int>& requests() { return requests_; }

  // When its last request ended (or it began), on the steady clock.
  std::chrono::steady_clock::rep last_used() const { return last_used_.load(); }

 private:
  std::shared_ptr<McpSession> mcp_;
  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<std::atomic<bool>>> calls_;
  bool ended_ = false;
  std::mutex run_mutex_;  // one call at a time on the session's hive
  std::atomic<std::chrono::steady_clock::rep> last_used_{0};
  std::atomic<int> requests_{0};
};

// Counts a request of a session as being served while it lives.
class InFlight {
 public:
  explicit InFlight(std::shared_ptr<HttpSession> session)
      : session_(std::move(session)) {
    ++session_->requests();
  }
  ~InFlight() {
    session_->touch();
    --session_->requests();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::shared_ptr<HttpSession> session_;
};

// The places of the tool calls being run or waiting, at most MAX_CALLS.
// Safe from any thread.
class CallPlaces {
 public:
  // A place, given back when the last copy goes; none when every place is
  // taken.
  std::shared_ptr<void> take() {
    if (taken_.fetch_add(1) >= MAX_CALLS) {
      taken_.fetch_sub(1);
      return nullptr;
    }
    return std::make_shared<Place>(taken_);
  }

 private:
  struct Place {
    explicit Place(std::atomic<size_t>& count) : taken(count) {}
    ~Place() { taken.fetch_sub(1); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    std::atomic<size_t>& taken;
  };

  std::atomic<size_t> taken_{0};
};

// The open sessions by id. Safe from any thread.
class SessionTable {
 public:
  explicit SessionTable(size_t max_sessions) : max_sessions_(max_sessions) {}

  // Adds a session under `id`. When the table is full, the session used
  // least recently of those with no request being served ends to make
  // room; false when every one has a request being served.
  bool add(const std::string& id, std::shared_ptr<HttpSession> session) {
    std::shared_ptr<HttpSession> evicted;
    {
      const std::lock_guard lock(mutex_);
      if (sessions_.size() >= max_sessions_) {
        auto oldest = sessions_.end();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
          if (it->second->requests().load() > 0) continue;
          if (oldest == sessions_.end() ||
              it->second->last_used() < oldest->second->last_used()) {
            oldest = it;
          }
        }
        if (oldest == sessions_.end()) return false;
        evicted = std::move(oldest->second);
        sessions_.erase(oldest);
      }
      sessions_.emplace(id, std::move(session));
    }
    if (evicted) evicted->end();
    return true;
  }

  std::shared_ptr<HttpSession> find(const std::string& id) {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return nullptr;
    found->second->touch();
    return found->second;
  }

  // Ends the session `id`; false when there is none.
  bool remove(const std::string& id) {
    std::shared_ptr<HttpSession> session;
    {
      const std::lock_guard lock(mutex_);
      const auto found = sessions_.find(id);
      if (found == sessions_.end()) return false;
      session = std::move(found->second);
      sessions_.erase(found);
    }
    session->end();
    return true;
  }

  // Ends the sessions idle for longer than `idle`.
  void expire(std::chrono::steady_clock::duration idle) {
    std::vector<std::shared_ptr<HttpSession>> ended;
    {
      const std::lock_guard lock(mutex_);
      std::erase_if(sessions_, [&](auto& entry) {
        if (!entry.second->idle_for(idle)) return false;
        ended.push_back(std::move(entry.second));
        return true;
      });
    }
    for (const auto& session : ended) session->end();
  }

  void end_all() {
    std::unordered_map<std::string, std::shared_ptr<HttpSession>> ended;
    {
      const std::lock_guard lock(mutex_);
      ended.swap(sessions_);
    }
    for (auto& [id, session] : ended) session->end();
  }

 private:
  size_t max_sessions_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<HttpSession>> sessions_;
};

// One reply line as a server-sent event.
std::string as_event(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::string event = "event: message\ndata: ";
  event += line;
  event += "\n\n";
  return event;
}

// The MCP endpoint: checks every request, then answers it.
class Endpoint {
 public:
  Endpoint(const HttpServeSettings& settings, SessionFactory factory)
      : factory_(std::move(factory)),
        check_host_(is_loopback_host(settings.address.host)),
        sessions_(settings.max_sessions) {
    if (!settings.token.empty()) token_digest_ = digest(settings.token);
  }

  SessionTable& sessions() { return sessions_; }

  // Refuses a request from a foreign page or without the token; nothing
  // of it is logged.
  httplib::Server::HandlerResponse screen(const httplib::Request& req,
                                          httplib::Response& res) const {
    // The body of a refused request is never read: the connection closes.
    const auto refused = [&](int status, std::string_view message) {
      refuse(res, status, TRANSPORT_ERROR, message);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    };
    if (req.has_header("Origin") &&
        !is_loopback_origin(req.get_header_value("Origin"))) {
      return refused(403, "Forbidden: the Origin is not this machine's");
    }
    if (check_host_ &&
        !is_loopback_host(host_of(req.get_header_value("Host")))) {
      return refused(403, "Forbidden: the Host is not this machine's");
    }
    if (token_digest_ && !carries_token(req)) {
      res.set_header("WWW-Authenticate", "Bearer");
      return refused(401, "Unauthorized: a valid bearer token is required");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    if (!starts_ignoring_case(req.get_header_value("Content-Type"),
                              JSON_TYPE)) {
      refuse(res, 415, TRANSPORT_ERROR,
             "Unsupported Media Type: the body must be application/json");
      return;
    }
    if (req.has_header("MCP-Protocol-Version") &&
        std::ranges::find(PROTOCOL_REVISIONS,
                          req.get_header_value("MCP-Protocol-Version")) ==
            PROTOCOL_REVISIONS.end()) {
      refuse(res, 400, TRANSPORT_ERROR,
             "Bad Request: unsupported MCP-Protocol-Version");
      return;
    }
    std::string_view body = req.body;
    while (!body.empty() &&
           std::isspace(static_cast<unsigned char>(body.back()))) {
      body.remove_suffix(1);
    }

    std::shared_ptr<HttpSession> session;
    const bool opening = !req.has_header("Mcp-Session-Id");
    if (opening) {
      session = std::make_shared<HttpSession>(factory_());
    } else {
      session = sessions_.find(req.get_header_value("Mcp-Session-Id"));
      if (!session) {
        refuse(res, 404, SESSION_NOT_FOUND,
               "Not Found: no such session; start a new one with initialize");
        return;
      }
    }
    const InFlight in_flight(session);
    std::string replies;
    McpInput input = session->mcp().read(body, replies);
    if (opening) {
      if (!input.initialized) {
        refuse(res, 400, TRANSPORT_ERROR,
               "Bad Request: no Mcp-Session-Id; start a session with "
               "initialize");
        return;
      }
      const std::string id = new_session_id();
      if (id.empty()) {
        refuse(res, 500, TRANSPORT_ERROR,
               "Internal Server Error: no random session id");
        return;
      }
      if (!sessions_.add(id, session)) {
        refuse(res, 503, TRANSPORT_ERROR,
               "Service Unavailable: the server has as many sessions as it "
               "keeps; end one first");
        return;
      }
      res.set_header("Mcp-Session-Id", id);
    }
    if (input.cancelled) session->cancel(*input.cancelled);
    if (input.call) {
      std::shared_ptr<void> place = calls_.take();
      if (!place) {
        refuse(res, 503, TRANSPORT_ERROR,
               "Service Unavailable: the server runs as many calls as it "
               "takes at once; try again later");
        return;
      }
      run_call(session, std::move(*input.call), std::move(place), res);
      return;
    }
    if (replies.empty()) {
      res.status = 202;
      return;
    }
    replies.pop_back();  // the line feed
    res.set_content(replies, std::string(JSON_TYPE));
  }

  void remove(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Mcp-Session-Id")) {
      refuse(res, 400, TRANSPORT_ERROR, "Bad Request: no Mcp-Session-Id");
      return;
    }
    if (!sessions_.remove(req.get_header_value("Mcp-Session-Id"))) {
      refuse(res, 404, SESSION_NOT_FOUND, "Not Found: no such session");
      return;
    }
    res.status = 200;
  }

 private:
  static Sha256Digest digest(std::string_view token) {
    Sha256 sha;
    sha.update(token);
    return sha.finish();
  }

  // Whether the request's bearer token is the server's, compared in
  // constant time (as digests, so that the length tells nothing either).
  bool carries_token(const httplib::Request& req) const {
    const std::string& header = req.get_header_value("Authorization");
    constexpr std::string_view SCHEME = "Bearer ";
    if (!starts_ignoring_case(header, SCHEME)) return false;
    const Sha256Digest given =
        digest(std::string_view(header).substr(SCHEME.size()));
    return CRYPTO_memcmp(given.data(), token_digest_->data(), given.size()) ==
           0;
  }

  // Runs a tool call in its `place`, given back once the call has run:
  // answered as JSON, or as an event stream when it asked for progress.
  static void run_call(const std::shared_ptr<HttpSession>& session,
                       ToolCall call, std::shared_ptr<void> place,
                       httplib::Response& res) {
    if (call.progress_token.empty()) {
      std::string reply;
      {
        const InFlight in_flight(session);
        const HttpSession::Call registered(*session, call.id);
        reply = session->run(call, registered, {});
      }
      if (reply.empty()) {
        // Cancelled: the client wants no reply.
        res.status = 202;
        return;
      }
      reply.pop_back();
      res.set_content(reply, std::string(JSON_TYPE));
      return;
    }
    auto shared_call = std::make_shared<ToolCall>(std::move(call));
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", [session, shared_call, place = std::move(place)](
                                 size_t /*offset*/, httplib::DataSink& sink) {
          const InFlight in_flight(session);
          const HttpSession::Call registered(*session, shared_call->id);
          auto last = std::chrono::steady_clock::now();
          const auto progress = [&](uint64_t done) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < PROGRESS_INTERVAL) return;
            last = now;
            const std::string event = as_event(
                progress_notification(shared_call->progress_token, done));
            if (!sink.write(event.data(), event.size())) {
              // The client has gone: nobody waits for the rest.
              registered.flag()->store(true);
            }
          };
          const std::string reply =
              session->run(*shared_call, registered, progress);
          if (!reply.empty()) {
            const std::string event = as_event(reply);
            sink.write(event.data(), event.size());
          }
          sink.done();
          return true;
        });
  }

  SessionFactory factory_;
  CallPlaces calls_;
  bool check_host_;
  std::optional<Sha256Digest> token_digest_;
  SessionTable sessions_;
};

// The short message of an error status the handlers did not answer.
std::string_view status_message(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found: the MCP endpoint is /mcp";
    case 405:
      return "Method Not Allowed: POST and DELETE only";
    case 413:
      return "Payload Too Large: the body is longer than 16777216 bytes";
    case 414:
      return "URI Too Long";
    default:
      break;
  }
  return "The request was refused";
}

std::string shown_host(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

std::string new_access_token() { return new_session_id(); }

Result<HttpAddress> parse_http_address(std::string_view text) {
  HttpAddress address;
  std::string_view port = text;
  if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.starts_with('[') && host.ends_with(']')) {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return fail("an IPv6 address goes in brackets: [" + std::string(host) +
                  "]:PORT");
    }
    if (host.empty()) return fail("no address before the port's colon");
    address.host = std::string(host);
  }
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() ||
      end != port.data() + port.size() || value > 65535) {
    return fail("not a port number (0 to 65535): \"" + std::string(port) +
                "\"");
  }
  address.port = static_cast<uint16_t>(value);
  return address;
}

bool is_loopback_host(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  if (equal_ignoring_case(host, "localhost") || host == "::1") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (!host.empty()) {
    unsigned part = 0;
    const auto [end, error] =
        std::from_chars(host.data(), host.data() + host.size(), part);
    if (error != std::errc() || part > 255) return false;
    ++parts;
    host.remove_prefix(static_cast<size_t>(end - host.data()));
    if (host.empty()) break;
    if (host.front() != '.') return false;
    host.remove_prefix(1);
    if (host.empty()) return false;
  }
  return parts == 4;
}

Result<std::string> read_token(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return fail("the token file is empty");
  // RFC 6750's token68 characters.
  const bool printable = std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~+/=").find(c) != std::string_view::npos;
  });
  if (!printable) {
    return fail(
        "the token may hold only letters, digits and the characters -._~+/=");
  }
  if (text.size() < MIN_TOKEN_BYTES) {
    return fail("the token is shorter than " + std::to_string(MIN_TOKEN_BYTES) +
                " characters");
  }
  return std::string(text);
}

Result<void> serve_mcp_http(const HttpServeSettings& settings,
                            const SessionFactory& make_session,
                            const std::function<bool()>& stop_requested,
                            std::ostream& log) {
  if (!is_loopback_host(settings.address.host) && settings.token.empty()) {
    return fail("serving on " + settings.address.host +
                ", which is not a loopback address, needs an access token "
                "(QUORVANE_MCP_TOKEN or --token-file)");
  }
  // The endpoint and the server live on the heap: when a stop finds calls
  // that do not end, their threads are left to the process's end, with what
  // they use.
  struct Service {
    Service(const HttpServeSettings& settings, const SessionFactory& factory)
        : endpoint(settings, factory) {}
    Endpoint endpoint;
    Server server;
  };
  auto service = std::make_unique<Service>(settings, make_session);
  Endpoint& endpoint = service->endpoint;
  Server& server = service->server;
  server.set_read_timeout(READ_TIMEOUT_SECONDS, 0);
  server.set_write_timeout(WRITE_TIMEOUT_SECONDS, 0);
  server.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  server.set_payload_max_length(MAX_HTTP_BODY_BYTES);
  server.set_tcp_nodelay(true);
  // The library's default options share the port (SO_REUSEPORT on Linux,
  // SO_REUSEADDR on Windows): a second server on it would take part of the
  // connections, and the first one's sessions would get 404 there.
  server.set_socket_options([&settings](socket_t socket) {
    if (settings.claim_port) {
      settings.claim_port(static_cast<std::uintptr_t>(socket));
    }
  });
  server.set_pre_routing_handler(
      [&endpoint](const httplib::Request& req, httplib::Response& res) {
        return endpoint.screen(req, res);
      });
  const std::string path(ENDPOINT);
  server.Post(path,
              [&endpoint](const httplib::Request& req, httplib::Response& res) {
                endpoint.post(req, res);
              });
  server.Delete(
      path, [&endpoint](const httplib::Request& req, httplib::Response& res) {
        endpoint.remove(req, res);
      });
  // This server opens no streams of its own, so GET has none to give.
  const auto not_allowed = [](const httplib::Request& /*req*/,
                              httplib::Response& res) {
    res.set_header("Allow", "POST, DELETE");
    refuse(res, 405, TRANSPORT_ERROR, status_message(405));
  };
  server.Get(path, not_allowed);
  server.Put(path, not_allowed);
  server.Patch(path, not_allowed);
  server.Options(path, not_allowed);
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& /*req*/, httplib::Response& res) {
        if (serving != nullptr && serving->body_refusal()) {
          const HttpRefusal& refusal = *serving->body_refusal();
          refuse(res, refusal.status, TRANSPORT_ERROR, refusal.message);
          res.set_header("Connection", "close");
        } else if (res.body.empty()) {
          refuse(res, res.status, TRANSPORT_ERROR, status_message(res.status));
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  const std::string& host = settings.address.host;
  int port = settings.address.port;
  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port <= 0) port = -1;
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port < 0) {
    return fail("cannot listen on " + shown_host(host) + ":" +
                std::to_string(settings.address.port));
  }
  if (!settings.token_file.empty()) {
    log << "quorvane: the access token is in " << settings.token_file << '\n';
  }
  log << "quorvane: MCP over HTTP on http://" << shown_host(host) << ':' << port
      << ENDPOINT << '\n'
      << std::flush;

  std::atomic<bool> listening{true};
  bool listened = true;
  std::thread listener([&] {
    listened = server.listen_after_bind();
    listening.store(false);
  });
  auto next_expiry = std::chrono::steady_clock::now() + EXPIRY_INTERVAL;
  while (listening.load() && !stop_requested()) {
    std::this_thread::sleep_for(POLL_INTERVAL);
    if (std::chrono::steady_clock::now() >= next_expiry) {
      endpoint.sessions().expire(settings.idle_timeout);
      next_expiry = std::chrono::steady_clock::now() + EXPIRY_INTERVAL;
    }
  }
  // Running calls are cancelled; the connections end with their requests.
  endpoint.sessions().end_all();
  server.stop();
  listener.join();
  if (!server.end_connections(STOP_GRACE)) {
    // Deliberately never freed: threads still in a call use it.
    (void)service.release();
  }
  if (!listened) return fail("the server stopped listening");
  return {};
}

}  // namespace quorvane
