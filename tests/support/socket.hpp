// The few socket calls of the tests' own servers, one implementation per
// system (socket_posix.cpp, socket_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::testing::net {

// A socket: a descriptor, or a Windows SOCKET.
using Socket = intptr_t;
inline constexpr Socket NO_SOCKET = -1;

// A socket listening on 127.0.0.1 on a free port, whose number goes to
// `port`. Throws std::runtime_error when that fails.
Socket listen_on_loopback(uint16_t& port);

// A socket bound to 127.0.0.1 on a free port, whose number goes to `port`,
// that never listens: a connection to the port is refused while the socket
// is open, and no other program can take the port meanwhile. Throws
// std::runtime_error when that fails.
Socket bind_on_loopback(uint16_t& port);

// True when `socket` has something to read (or its peer hung up) within
// `milliseconds`.
bool wait_readable(Socket socket, int milliseconds);

// The next connection on `listener`, whose reads and writes each give up
// after five seconds; NO_SOCKET on failure.
Socket accept_connection(Socket listener);

// A connection to `port` on 127.0.0.1; NO_SOCKET on failure.
Socket connect_to_loopback(uint16_t port);

// The bytes sent or received, or a negative number on failure; writing to a
// peer that has gone is a failure, never a signal.
long send_bytes(Socket socket, const char* data, size_t size);
long receive_bytes(Socket socket, char* data, size_t size);

void close_socket(Socket socket);

// A port on 127.0.0.1 that refuses every connection for as long as the
// object lives, for tests of a client that cannot connect: unlike a fixed
// port, nothing else on the machine can be listening on it.
class RefusingPort {
 public:
  RefusingPort() : socket_(bind_on_loopback(port_)) {}
  ~RefusingPort() { close_socket(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  Socket socket_;
};

}  // namespace quorvane::testing::net
