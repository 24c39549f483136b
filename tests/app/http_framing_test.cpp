// Where a request begins and ends, as the HTTP server reads it before the
// library answers it: the head's checks and framing, and the chunked
// body's decoder, each fed whole and a byte at a time.
#include "app/mcp/http_framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane {
namespace {

// Ends in its own CRLF, so field lines can follow directly. OversizedHead also puts it before an
// endless field, to show a request line that is already complete.
const std::string REQUEST_LINE = "POST /mcp HTTP/1.1\r\n";

// Builds a whole HTTP/1.1 head: request line, one Host field, the given fields, then the blank
// line. Each field must bring its own line ending, since nothing is added between them; a field
// ending in a bare LF therefore reaches the check as written. Empty `fields` gives a head with
// Host alone.
std::string head_of(std::string_view fields) {
  return REQUEST_LINE + "Host: 127.0.0.1\r\n" + std::string(fields) + "\r\n";
}

TEST(RequestHeadEnd, FoundOnlyAfterTheBlankLine) {
  EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nA: b\r\n\r\nbody"), 24U);
  EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nA: b\r\n\r"), 0U);
  EXPECT_EQ(request_head_end("GET / HTTP/1.1\n\n"), 0U);
}

TEST(CheckRequestHead, Framings) {
  using Body = RequestFraming::Body;
  // `length` has a meaning only with Body::Length. The cases without a body and with a chunked one
  // expect 0 there, so a stale or guessed length would fail them.
  struct Case {
    std::string_view fields;
    Body body;
    uint64_t length;
    bool expects_continue;
  };
  // Field names, the coding's name and the Expect value match in either case, and blanks or a tab
  // around a value are dropped. Repeating Content-Length is accepted when the values are equal. A
  // length of 0 stays Body::Length, distinct from a request that states no body at all.
  for (const Case& c : {
           Case{"", Body::None, 0, false},
           Case{"Content-Length: 42\r\n", Body::Length, 42, false},
           Case{"content-length:\t7 \r\n", Body::Length, 7, false},
           Case{"Content-Length: 5\r\nContent-Length: 5\r\n", Body::Length, 5,
                false},
           Case{"Content-Length: 0\r\n", Body::Length, 0, false},
           Case{"Transfer-Encoding: chunked\r\n", Body::Chunked, 0, false},
           Case{"Transfer-Encoding: CHUNKED\r\nExpect: 100-continue\r\n",
                Body::Chunked, 0, true},
           Case{"Content-Length: 3\r\nExpect: 100-Continue\r\n", Body::Length,
                3, true},
       }) {
    SCOPED_TRACE(c.fields);
    const auto framing = check_request_head(head_of(c.fields));
    // Stops this test on a refusal, since the framing read below exists only on success; the
    // refusal's message then says why.
    ASSERT_TRUE(framing) << framing.error().message;
    EXPECT_EQ(framing->body, c.body);
    EXPECT_EQ(framing->length, c.length);
    EXPECT_EQ(framing->expects_continue, c.expects_continue);
  }
}

TEST(CheckRequestHead, Refusals) {
  struct Case {
    std::string head;
    int status;
    std::string_view message;
  };
  // One hundred fields here plus the Host that head_of adds make 101, the first count over the
  // limit of 100.
  std::string many_fields;
  for (int i = 0; i < 100; ++i)
    many_fields += "X-F: " + std::to_string(i) + "\r\n";
  // Each head breaks one rule, and status and text are both compared, so a head refused for
  // another reason still fails. The two framing fields are tried in both orders because the
  // conflict must not depend on which comes first. The value of twenty nines is all digits but
  // exceeds 18446744073709551615, the largest 64-bit number. The head with a NUL is built with an
  // explicit length of 8, as a plain literal would end at the NUL.
  for (const Case& c : {
           Case{head_of("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
                400,
                "Bad Request: Content-Length together with Transfer-Encoding"},
           Case{head_of("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
                400,
                "Bad Request: Content-Length together with Transfer-Encoding"},
           Case{head_of("Content-Length: 5\r\nContent-Length: 6\r\n"), 400,
                "Bad Request: two Content-Length values that differ"},
           Case{head_of("Content-Length: 5, 5\r\n"), 400,
                "Bad Request: a Content-Length that is not a number"},
           Case{head_of("Content-Length: +5\r\n"), 400,
                "Bad Request: a Content-Length that is not a number"},
           Case{head_of("Content-Length: 0x10\r\n"), 400,
                "Bad Request: a Content-Length that is not a number"},
           Case{head_of("Content-Length: \r\n"), 400,
                "Bad Request: a Content-Length that is not a number"},
           Case{head_of("Content-Length: 99999999999999999999\r\n"), 400,
                "Bad Request: a Content-Length that is not a number"},
           Case{head_of("Transfer-Encoding: gzip, chunked\r\n"), 501,
                "Not Implemented: the only transfer coding taken is chunked"},
           Case{head_of("Transfer-Encoding: chunked\r\nTransfer-Encoding: "
                        "chunked\r\n"),
                501,
                "Not Implemented: the only transfer coding taken is chunked"},
           Case{head_of("Transfer-Encoding: identity\r\n"), 501,
                "Not Implemented: the only transfer coding taken is chunked"},
           Case{"POST /mcp HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
                "Bad Request: Transfer-Encoding in an HTTP/1.0 request"},
           Case{head_of("Transfer-Encoding: chunked\n"), 400,
                "Bad Request: a line of the head does not end with CRLF"},
           Case{"POST /mcp HTTP/1.1\nHost: x\r\n\r\n", 400,
                "Bad Request: a line of the head does not end with CRLF"},
           Case{head_of("A: b\rc\r\n"), 400,
                "Bad Request: a line of the head does not end with CRLF"},
           Case{head_of(std::string("A: b\0c\r\n", 8)), 400,
                "Bad Request: a control character in the head"},
           Case{head_of("A: b\r\n c\r\n"), 400,
                "Bad Request: a folded header field"},
           Case{head_of("Transfer-Encoding : chunked\r\n"), 400,
                "Bad Request: a header field without a valid name"},
           Case{head_of(": nameless\r\n"), 400,
                "Bad Request: a header field without a valid name"},
           Case{head_of("no colon\r\n"), 400,
                "Bad Request: a header field without a valid name"},
           Case{head_of(many_fields), 431,
                "Request Header Fields Too Large: more than 100 header fields"},
       }) {
    SCOPED_TRACE(c.head);
    const auto framing = check_request_head(c.head);
    ASSERT_FALSE(framing);
    EXPECT_EQ(framing.error().status, c.status);
    EXPECT_EQ(framing.error().message, c.message);
  }
}

TEST(OversizedHead, RequestLineOrFields) {
  // With no line ending among the bytes the request line itself is what runs too long, hence 414.
  // Below, a complete request line comes first, so the excess lies in the fields and the status is
  // 431.
  const HttpRefusal line = oversized_head(std::string(MAX_HEAD_BYTES, 'a'));
  EXPECT_EQ(line.status, 414);
  EXPECT_EQ(line.message, "URI Too Long");
  const HttpRefusal fields =
      oversized_head(REQUEST_LINE + "A: " + std::string(MAX_HEAD_BYTES, 'a'));
  EXPECT_EQ(fields.status, 431);
  EXPECT_EQ(fields.message,
            "Request Header Fields Too Large: the head is longer than 32768 "
            "bytes");
}

// Decodes `data` whole, then again a byte at a time; both must agree.
struct Decoded {
  bool done = false;
  // Counts input bytes, not body bytes: size lines, CRLFs and the trailer are included, and
  // whatever follows the body is left out.
  size_t taken = 0;
  std::string body;
  // Set only when the decoder refused; `taken` then counts just the calls that succeeded before
  // it.
  std::optional<HttpRefusal> refusal;
};

// Feeds the decoder from where it last stopped until it is done, refuses or the data runs out. The
// body grows across calls in the same string. The loop relies on each successful call taking at
// least one byte while the body is unfinished; a decoder that took none would keep it running for
// ever.
Decoded decode(std::string_view data, size_t max_body, bool bytewise) {
  ChunkedDecoder decoder(max_body);
  Decoded decoded;
  // Whole mode may use the full size at every turn, because substr cuts the count to what is left.
  const size_t step = bytewise ? 1 : data.size();
  while (decoded.taken < data.size() && !decoder.done()) {
    const auto taken =
        decoder.decode(data.substr(decoded.taken, step), decoded.body);
    if (!taken) {
      decoded.refusal = taken.error();
      break;
    }
    decoded.taken += *taken;
  }
  decoded.done = decoder.done();
  return decoded;
}

TEST(ChunkedDecoder, Bodies) {
  struct Case {
    std::string_view data;
    std::string_view body;
    size_t taken;
  };
  // The `taken` of the first case is 3 for the size line, 7 for the chunk, 3 for the last size
  // line and 2 for the blank line, 15 in all. It stays 15 when another request follows, so those
  // bytes remain for the next read. Sizes are hexadecimal (A is 10), extensions after a semicolon
  // are ignored, and a trailer is consumed without entering the body.
  for (const Case& c : {
           Case{"5\r\nhello\r\n0\r\n\r\n", "hello", 15},
           Case{"5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "hello", 15},
           Case{"2;name=value\r\nab\r\n1 ; x\r\nc\r\n0\r\n\r\n", "abc", 33},
           Case{"A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", "0123456789", 32},
           Case{"000\r\n\r\n", "", 7},
       }) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.data) + (bytewise ? " (bytewise)" : ""));
      const Decoded decoded = decode(c.data, 100, bytewise);
      ASSERT_FALSE(decoded.refusal) << decoded.refusal->message;
      EXPECT_TRUE(decoded.done);
      EXPECT_EQ(decoded.body, c.body);
      EXPECT_EQ(decoded.taken, c.taken);
    }
  }
}

TEST(ChunkedDecoder, Refusals) {
  struct Case {
    std::string data;
    int status;
    std::string_view message;
  };
  // The limit passed below is 100 bytes. Hexadecimal 65 is 101, refused from the size line before
  // any data arrives; 32 and 33 are 50 and 51, so the sum of the chunks is what counts. Eighteen f
  // digits need 72 bits and must not wrap round to a small size. The last two cases exceed their
  // line or trailer limit by one byte without ever ending the line.
  for (const Case& c : {
           Case{"z\r\nx\r\n0\r\n\r\n", 400,
                "Bad Request: a chunk's size is not a hexadecimal number"},
           Case{"-5\r\nhello\r\n", 400,
                "Bad Request: a chunk's size is not a hexadecimal number"},
           Case{"0x5\r\nhello\r\n", 400,
                "Bad Request: a chunk's size is not a hexadecimal number"},
           Case{" 5\r\nhello\r\n", 400,
                "Bad Request: a chunk's size is not a hexadecimal number"},
           Case{"5 5\r\nhello\r\n", 400,
                "Bad Request: a chunk's size is not a hexadecimal number"},
           Case{"\r\n", 400,
                "Bad Request: a chunk's size is not a hexadecimal number"},
           Case{"5\nhello\r\n", 400,
                "Bad Request: a line of the chunked body does not end with "
                "CRLF"},
           Case{"5\r\nhelloX\r\n", 400,
                "Bad Request: a chunk does not end with CRLF"},
           Case{"5\r\nhello\n0\r\n\r\n", 400,
                "Bad Request: a chunk does not end with CRLF"},
           Case{"65\r\n", 413,
                "Payload Too Large: the body is longer than 100 bytes"},
           Case{"32\r\n" + std::string(50, 'a') + "\r\n33\r\n", 413,
                "Payload Too Large: the body is longer than 100 bytes"},
           Case{"ffffffffffffffffff\r\n", 413,
                "Payload Too Large: the body is longer than 100 bytes"},
           Case{std::string(MAX_CHUNK_LINE_BYTES + 1, '0'), 400,
                "Bad Request: a chunk's size line is longer than 4096 bytes"},
           Case{"0\r\n" + std::string(MAX_HEAD_BYTES + 1, 'a'), 431,
                "Request Header Fields Too Large: the trailer is longer than "
                "32768 bytes"},
       }) {
    for (const bool bytewise : {false, true}) {
      // Only the first 40 bytes go in the trace, as the longest cases run to thousands.
      SCOPED_TRACE(c.data.substr(0, 40) + (bytewise ? " (bytewise)" : ""));
      const Decoded decoded = decode(c.data, 100, bytewise);
      ASSERT_TRUE(decoded.refusal);
      EXPECT_EQ(decoded.refusal->status, c.status);
      EXPECT_EQ(decoded.refusal->message, c.message);
    }
  }
}

}  // namespace
}  // namespace quorvane
