/*
 * Answers HTTP requests on a loopback socket, over TLS when a certificate is given, from one
 * background thread that the constructor starts and the destructor joins. For an accepted client
 * the thread does the handshake, reads the request head, looks the path up and sends the response
 * with whatever misbehaviour it asks for, and only then accepts the next. The routes are shared
 * with the test's thread under a mutex; the stop flag and the request count are atomic. Once
 * serving has begun, the listener and the TLS context are touched only by the thread until it has
 * been joined.
 */
#include "tests/support/test_http_server.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/support/socket.hpp"

namespace quorvane::testing {
namespace {

constexpr int MAX_CONNECTIONS = 200;
constexpr auto LIFETIME = std::chrono::minutes(2);
constexpr auto STALL_LIMIT = std::chrono::seconds(20);
constexpr size_t PIECE_BYTES = 64 * 1024;

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(net::Socket socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) {
      // A cut connection sends no TLS close alert, so the client sees the stream break off instead
      // of ending in good order.
      if (!cut_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    net::close_socket(socket_);
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      long written;
      if (ssl_ != nullptr) {
        written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (written <= 0) return false;
      } else {
        written = net::send_bytes(socket_, bytes.data(), bytes.size());
        if (written < 0) return false;
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  // Reads up to `size` bytes; 0 on end of stream or error.
  size_t read(char* buffer, size_t size) {
    if (ssl_ != nullptr) {
      int got = SSL_read(ssl_, buffer, static_cast<int>(size));
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
    long got = net::receive_bytes(socket_, buffer, size);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  void mark_cut() { cut_ = true; }
  net::Socket socket() const { return socket_; }

 private:
  net::Socket socket_;
  SSL* ssl_;
  bool cut_ = false;
};

// Chunk sizes go on the wire in hexadecimal without a prefix: 65536 becomes "10000".
std::string hex_size(uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(size));
  return text;
}

}  // namespace

TestHttpServer::TestHttpServer(std::optional<Tls> tls) : tls_(std::move(tls)) {
  if (tls_) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
    ssl_context_ = context;
    BIO* cert_bio =
        BIO_new_mem_buf(tls_->certificate_pem.data(),
                        static_cast<int>(tls_->certificate_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(tls_->key_pem.data(),
                                   static_cast<int>(tls_->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    bool ok = cert != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(context, cert) == 1 &&
              SSL_CTX_use_PrivateKey(context, key) == 1;
    // The context holds its own references after the two use calls, so ours are released here on
    // success and failure alike; freeing null does nothing.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("test server certificate not usable");
  }

  // The socket listens and the port is known before the thread starts, so a test can call url()
  // and connect as soon as the constructor returns.
  listener_ = net::listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
  // The thread uses the listener and the TLS context, so both are released only after the join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  net::close_socket(listener_);
  if (ssl_context_ != nullptr)
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_context_));
}

void TestHttpServer::route(const std::string& path, TestResponse response) {
  std::lock_guard lock(routes_mutex_);
  routes_[path] = std::move(response);
}

std::string TestHttpServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::serve() {
  auto deadline = std::chrono::steady_clock::now() + LIFETIME;
  int served = 0;
  while (!stop_ && served < MAX_CONNECTIONS &&
         std::chrono::steady_clock::now() < deadline) {
    // Waking every 100 ms lets the loop see the stop flag and the deadline even though no client
    // comes.
    if (!net::wait_readable(listener_, 100)) continue;
    const net::Socket client = net::accept_connection(listener_);
    if (client == net::NO_SOCKET) continue;
    ++served;
    handle(client);
  }
}

void TestHttpServer::handle(net::Socket client) {
  SSL* ssl = nullptr;
  if (ssl_context_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_context_));
    // OpenSSL takes a Windows SOCKET as an int too.
    SSL_set_fd(ssl, static_cast<int>(client));
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      net::close_socket(client);
      return;
    }
  }
  Connection connection(client, ssl);

  std::string request;
  char buffer[4096];
  // The head may arrive in several reads. Reading ends at its blank line, or once 16384 bytes have
  // come without one; either way the request is then answered from what has arrived.
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.size() < 16384) {
    size_t got = connection.read(buffer, sizeof buffer);
    if (got == 0) return;
    request.append(buffer, got);
    // Not HTTP (a TLS hello sent to a plain server, say): hang up at once.
    if (request[0] < 'A' || request[0] > 'Z') return;
  }
  ++requests_;
  // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the path is the 2 characters from 4, "/a".
  // With fewer than two blanks the path is empty.
  size_t path_start = request.find(' ');
  size_t path_end = request.find(' ', path_start + 1);
  std::string path =
      path_start == std::string::npos || path_end == std::string::npos
          ? std::string()
          : request.substr(path_start + 1, path_end - path_start - 1);

  TestResponse response;
  {
    // Copied under the lock, so that the slow sending below runs without it and route() can change
    // the table meanwhile.
    std::lock_guard lock(routes_mutex_);
    auto found = routes_.find(path);
    if (found != routes_.end()) {
      response = found->second;
    } else {
      response.status = 404;
      response.body = "no such path";
    }
  }

  uint64_t total = response.body.size() + response.zero_padding;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     response.reason + "\r\nConnection: close\r\n";
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " +
            std::to_string(response.stated_length.value_or(total)) + "\r\n";
  }
  for (const auto& line : response.extra_headers) head += line + "\r\n";
  head += "\r\n";
  if (!connection.write(head)) return;

  if (response.stall_after_headers) {
    // Silent until the client hangs up, the test ends, or the limit passes.
    auto until = std::chrono::steady_clock::now() + STALL_LIMIT;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      if (net::wait_readable(connection.socket(), 100)) {
        if (connection.read(buffer, sizeof buffer) == 0) break;
      }
    }
    connection.mark_cut();
    return;
  }

  // With a 10-byte body, 90 bytes of padding and cut_after 40, total is 100 and limit 40: 10 body
  // bytes and 30 zeros go out, then the check after the loop cuts the connection.
  uint64_t limit = std::min(total, response.cut_after.value_or(total));
  const size_t piece_bytes =
      response.trickle_bytes > 0 ? response.trickle_bytes : PIECE_BYTES;
  const auto trickle_until = std::chrono::steady_clock::now() + STALL_LIMIT;
  std::string piece;
  uint64_t sent = 0;
  while (sent < limit && !stop_) {
    if (response.trickle_bytes > 0 && sent > 0) {
      // Waits out the pause, or stops when the client hangs up.
      const auto resume =
          std::chrono::steady_clock::now() + response.trickle_pause;
      bool hung_up = false;
      while (!stop_ && !hung_up && std::chrono::steady_clock::now() < resume) {
        // Readable can mean either more bytes or the end of the stream; only a read of 0 tells
        // that the client has gone.
        hung_up = net::wait_readable(connection.socket(), 50) &&
                  connection.read(buffer, sizeof buffer) == 0;
      }
      if (hung_up || stop_ ||
          std::chrono::steady_clock::now() > trickle_until) {
        connection.mark_cut();
        return;
      }
    }
    size_t size =
        static_cast<size_t>(std::min<uint64_t>(piece_bytes, limit - sent));
    piece.clear();
    if (sent < response.body.size()) {
      size_t from_body = std::min<size_t>(
          size, response.body.size() - static_cast<size_t>(sent));
      piece.append(response.body, static_cast<size_t>(sent), from_body);
    }
    piece.resize(size, '\0');
    bool ok = response.chunked
                  ? connection.write(hex_size(size) + "\r\n") &&
                        connection.write(piece) && connection.write("\r\n")
                  : connection.write(piece);
    if (!ok) {
      connection.mark_cut();
      return;
    }
    sent += size;
  }
  // Also true when the stop flag ended the loop early. A chunked response then lacks its closing
  // chunk, by which the client can tell that it is incomplete.
  if (sent < total) {
    connection.mark_cut();
    return;
  }
  if (response.chunked) connection.write("0\r\n\r\n");
}

}  // namespace quorvane::testing
