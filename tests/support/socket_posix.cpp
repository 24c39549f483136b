/*
 * Gives test servers and clients plain blocking IPv4 sockets on the loopback address. A server
 * binds to a port the kernel picks, listens, waits until the listener is readable, then accepts
 * and exchanges bytes. Descriptors travel as Socket values, and the caller closes those it
 * receives. Setup of a server socket throws on failure, while accepting and connecting return
 * NO_SOCKET.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/socket.hpp"

namespace quorvane::testing::net {

Socket bind_on_loopback(uint16_t& port) {
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bound < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it took.
  address.sin_port = 0;
  if (::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    ::close(bound);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
  // machine would read as 36895 without ntohs.
  port = ntohs(address.sin_port);
  return bound;
}

Socket listen_on_loopback(uint16_t& port) {
  // OpenSSL writes a TLS connection's bytes itself, without MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);
  const Socket listener = bind_on_loopback(port);
  if (::listen(static_cast<int>(listener), 16) != 0) {
    close_socket(listener);
    throw std::runtime_error("listen failed");
  }
  return listener;
}

bool wait_readable(Socket socket, int milliseconds) {
  pollfd waiting{static_cast<int>(socket), POLLIN, 0};
  // poll reports a hang-up without being asked for it. A timeout gives 0 and an error -1, so both
  // come out as false.
  return ::poll(&waiting, 1, milliseconds) > 0;
}

Socket accept_connection(Socket listener) {
  const int client =
      ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return NO_SOCKET;
  timeval limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return client;
}

Socket connect_to_loopback(uint16_t port) {
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return NO_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address),
                sizeof address) != 0) {
    ::close(connection);
    return NO_SOCKET;
  }
  return connection;
}

long send_bytes(Socket socket, const char* data, size_t size) {
  // May send fewer bytes than asked, so the caller has to go on from the count returned.
  return ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
}

long receive_bytes(Socket socket, char* data, size_t size) {
  // Zero means that the peer closed its side; a read that times out gives -1.
  return ::recv(static_cast<int>(socket), data, size, 0);
}

void close_socket(Socket socket) { ::close(static_cast<int>(socket)); }

}  // namespace quorvane::testing::net
