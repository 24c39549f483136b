// How the HTTP server of `mcp --serve --http` reads where a request begins
// and ends, before any of it reaches the library that answers it: the head
// (request line and header fields) is checked whole against RFC 9112, and
// a chunked body is decoded here under the body's bound. A message whose
// framing is in any doubt (a bare line feed, a folded or nameless field,
// Content-Length beside Transfer-Encoding, two lengths that differ, a
// malformed chunk size) is refused, so that no two readers of one byte
// stream can cut it into different requests. Pure: no sockets, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace quorvane {

// The longest request head taken, request line and fields with their line
// ends and the blank line that closes them; also the bound on a chunked
// body's trailer fields.
inline constexpr size_t MAX_HEAD_BYTES = 32 * 1024;
// The most header fields a request may have.
inline constexpr size_t MAX_HEADER_FIELDS = 100;
// The longest line of a chunk's size (with its extensions).
inline constexpr size_t MAX_CHUNK_LINE_BYTES = 4096;

// A request refused before it is answered: the HTTP status and the message
// of its JSON-RPC error body. The connection closes after it.
struct HttpRefusal {
  int status = 400;
  std::string message;
};

// Where a request's body ends, as its head says.
struct RequestFraming {
  enum class Body { None, Length, Chunked };
  Body body = Body::None;
  // With Body::Length, the body's length.
  uint64_t length = 0;
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expects_continue = false;
};

// The index just past the blank line that ends the head at the start of
// `bytes`, or 0 while it has not all come.
size_t request_head_end(std::string_view bytes);

// Checks a whole request head (from the request line through the blank
// line) and reads its framing. Refuses, with status 400, a line that does
// not end with CRLF, a control character, a folded field, a field without
// a name or with blanks before its colon, Transfer-Encoding in an HTTP/1.0
// request or beside Content-Length, and a Content-Length that is not a
// number or differs from another; with 431, more than MAX_HEADER_FIELDS
// fields; with 501, a transfer coding other than chunked alone.
tl::expected<RequestFraming, HttpRefusal> check_request_head(
    std::string_view head);

// The refusal of a head that did not end within MAX_HEAD_BYTES: 414 when
// its request line did not either (`bytes` is what came), else 431.
HttpRefusal oversized_head(std::string_view bytes);

// Decodes a chunked body as its bytes come, into at most `max_body` bytes.
// Chunk extensions and trailer fields are read and dropped.
class ChunkedDecoder {
 public:
  explicit ChunkedDecoder(size_t max_body) : max_body_(max_body) {}

  // Decodes what it can of `data`, appending the body's bytes to `body`,
  // and returns how many bytes of `data` it took: all of them, unless the
  // body ended before. Refuses a malformed chunk size or chunk end (400), a
  // body over max_body (413), and trailer fields over MAX_HEAD_BYTES (431).
  tl::expected<size_t, HttpRefusal> decode(std::string_view data,
                                           std::string& body);

  // Whether the last chunk and the trailer section have been read.
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };

  // Reads one whole line (CRLF taken off) of the size or the trailer.
  tl::expected<void, HttpRefusal> take_line(std::string_view line);

  size_t max_body_;
  State state_ = State::Size;
  std::string line_;
  uint64_t left_ = 0;
  uint64_t body_taken_ = 0;
  size_t trailer_bytes_ = 0;
};

}  // namespace quorvane
