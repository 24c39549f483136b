// winsock2.h before anything that brings windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>

#include "tests/support/socket.hpp"

namespace quorvane::testing::net {
namespace {

// Socket is signed and SOCKET unsigned; NO_SOCKET, -1, converts to INVALID_SOCKET, which has all
// bits set.
SOCKET native(Socket socket) { return static_cast<SOCKET>(socket); }

// Winsock calls fail until WSAStartup has succeeded, so the functions that create sockets call
// this first. When the lambda throws, call_once leaves the flag unset and the next caller tries
// again.
void start_winsock_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      throw std::runtime_error("WSAStartup failed");
    }
  });
}

// Winsock takes lengths as int. A size of 3221225472 is cut to 2147483647 instead of turning
// negative, and the caller sees from the returned count that bytes remain.
int piece(size_t size) {
  return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

}  // namespace

Socket bind_on_loopback(uint16_t& port) {
  start_winsock_once();
  // The flag keeps child processes from inheriting the socket; an inherited copy would hold the
  // port after this process closed its own.
  const SOCKET bound = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr,
                                    0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (bound == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    ::closesocket(bound);
    throw std::runtime_error("bind failed");
  }
  // Winsock wants an int here, where POSIX has socklen_t.
  int length = sizeof address;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return static_cast<Socket>(bound);
}

Socket listen_on_loopback(uint16_t& port) {
  // Binding also starts Winsock, so listen needs no start of its own.
  const Socket listener = bind_on_loopback(port);
  if (::listen(native(listener), 16) != 0) {
    close_socket(listener);
    throw std::runtime_error("listen failed");
  }
  return listener;
}

bool wait_readable(Socket socket, int milliseconds) {
  WSAPOLLFD waiting{native(socket), POLLRDNORM, 0};
  // A hang-up is reported in addition to the requested event. Both a timeout, 0, and SOCKET_ERROR,
  // -1, give false.
  return ::WSAPoll(&waiting, 1, milliseconds) > 0;
}

Socket accept_connection(Socket listener) {
  const SOCKET client = ::accept(native(listener), nullptr, nullptr);
  if (client == INVALID_SOCKET) return NO_SOCKET;
  // Windows takes these timeouts as a DWORD of milliseconds, not as a timeval.
  const DWORD limit = 5000;
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&limit), sizeof limit);
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO,
               reinterpret_cast<const char*>(&limit), sizeof limit);
  return static_cast<Socket>(client);
}

Socket connect_to_loopback(uint16_t port) {
  // A client may connect before this process has bound a socket, so Winsock is started here too.
  start_winsock_once();
  const SOCKET connection =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                   WSA_FLAG_NO_HANDLE_INHERIT);
  if (connection == INVALID_SOCKET) return NO_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0) {
    ::closesocket(connection);
    return NO_SOCKET;
  }
  return static_cast<Socket>(connection);
}

long send_bytes(Socket socket, const char* data, size_t size) {
  // Windows has no SIGPIPE, so no flag is needed; a lost peer gives SOCKET_ERROR, which is -1.
  return ::send(native(socket), data, piece(size), 0);
}

long receive_bytes(Socket socket, char* data, size_t size) {
  return ::recv(native(socket), data, piece(size), 0);
}

void close_socket(Socket socket) { ::closesocket(native(socket)); }

}  // namespace quorvane::testing::net
