/*
 * Cuts a byte stream into HTTP requests by pure string work, reporting each failure as an
 * HttpRefusal value. A caller gathers bytes until request_head_end finds the blank line, or
 * answers with oversized_head when its room runs out first. check_request_head then turns the
 * whole head into a RequestFraming, which says how the body ends. A chunked body goes through
 * ChunkedDecoder, whose decode splits the input by state and hands each finished size or trailer
 * line to take_line, which picks the next state. A refusal rewinds nothing, so the decoder cannot
 * go on after one.
 */
#include "app/mcp/http_framing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <system_error>

namespace quorvane {
namespace {

constexpr std::string_view CRLF = "\r\n";

tl::unexpected<HttpRefusal> refused(int status, std::string message) {
  return tl::unexpected<HttpRefusal>(HttpRefusal{status, std::move(message)});
}

// The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7f can be.
// Texts of different lengths compare unequal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// RFC 9110's tchar: what a field's name is made of.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A control character other than a tab, which no line of a head holds.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The whole text must be digits: from_chars takes no sign or leading blank for an unsigned type,
// and the end test catches leftovers. So "+5", "5, 5" and a number past 64 bits all give nullopt.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string too_large(size_t max_body) {
  return "Payload Too Large: the body is longer than " +
         std::to_string(max_body) + " bytes";
}

}  // namespace

size_t request_head_end(std::string_view bytes) {
  const size_t found = bytes.find("\r\n\r\n");
  // 0 cannot be mistaken for a found end, which is at least 4.
  return found == std::string_view::npos ? 0 : found + 4;
}

HttpRefusal oversized_head(std::string_view bytes) {
  if (bytes.find(CRLF) == std::string_view::npos) {
    return {414, "URI Too Long"};
  }
  return {431, "Request Header Fields Too Large: the head is longer than " +
                   std::to_string(MAX_HEAD_BYTES) + " bytes"};
}

tl::expected<RequestFraming, HttpRefusal> check_request_head(
    std::string_view head) {
  // Every line ends with CRLF, and no CR or LF stands anywhere else.
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    // A CR needs an LF right after it, and an LF needs a CR right before it. "a\r\r\n" fails at
    // its first CR.
    if (c == '\r' ? i + 1 == head.size() || head[i + 1] != '\n'
                  : c == '\n' && (i == 0 || head[i - 1] != '\r')) {
      return refused(400,
                     "Bad Request: a line of the head does not end with "
                     "CRLF");
    }
    if (c != '\r' && c != '\n' && is_control(c)) {
      return refused(400, "Bad Request: a control character in the head");
    }
  }
  // The searches for CRLF below rely on this ending: they always find one, and the field loop
  // always meets a blank line.
  if (!head.ends_with("\r\n\r\n")) {
    return refused(400, "Bad Request: the head does not end with a blank line");
  }
  const size_t line_end = head.find(CRLF);
  const std::string_view request_line = head.substr(0, line_end);
  // Without a space, rfind gives npos, and adding 1 wraps to 0: the whole line then counts as the
  // version.
  const std::string_view version =
      request_line.substr(request_line.rfind(' ') + 1);

  RequestFraming framing;
  std::optional<uint64_t> length;
  bool transfer_encoding = false;
  bool only_chunked = true;
  size_t fields = 0;
  std::string_view rest = head.substr(line_end + CRLF.size());
  while (!rest.starts_with(CRLF)) {
    const size_t end = rest.find(CRLF);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + CRLF.size());
    if (++fields > MAX_HEADER_FIELDS) {
      return refused(431, "Request Header Fields Too Large: more than " +
                              std::to_string(MAX_HEADER_FIELDS) +
                              " header fields");
    }
    if (line.starts_with(' ') || line.starts_with('\t')) {
      return refused(400, "Bad Request: a folded header field");
    }
    const size_t colon = line.find(':');
    // The test for colon 0 is needed because all_of accepts an empty name. A blank is no token
    // character, so "Content-Length : 5" is refused here.
    if (colon == std::string_view::npos || colon == 0 ||
        !std::ranges::all_of(line.substr(0, colon), is_token_char)) {
      return refused(400, "Bad Request: a header field without a valid name");
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equal_ignoring_case(name, "Content-Length")) {
      const std::optional<uint64_t> given = decimal(value);
      if (!given) {
        return refused(400,
                       "Bad Request: a Content-Length that is not a "
                       "number");
      }
      // A repeated length is accepted when the numbers agree, so "5" and "05" pass together.
      if (length && *length != *given) {
        return refused(400,
                       "Bad Request: two Content-Length values that "
                       "differ");
      }
      length = given;
    } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
      // Chunked once, and nothing else: one field, or many whose list
      // names it once.
      only_chunked = only_chunked && !transfer_encoding &&
                     equal_ignoring_case(value, "chunked");
      // Set only after the test above, which must see whether an earlier field came: a second
      // Transfer-Encoding clears only_chunked even when both say chunked.
      transfer_encoding = true;
    } else if (equal_ignoring_case(name, "Expect")) {
      framing.expects_continue = equal_ignoring_case(value, "100-continue");
    }
  }
  // Judged after the loop, since Content-Length may stand before or after Transfer-Encoding.
  if (transfer_encoding) {
    if (length) {
      return refused(400,
                     "Bad Request: Content-Length together with "
                     "Transfer-Encoding");
    }
    if (version == "HTTP/1.0") {
      return refused(400,
                     "Bad Request: Transfer-Encoding in an HTTP/1.0 "
                     "request");
    }
    if (!only_chunked) {
      return refused(501,
                     "Not Implemented: the only transfer coding taken is "
                     "chunked");
    }
    framing.body = RequestFraming::Body::Chunked;
  } else if (length) {
    framing.body = RequestFraming::Body::Length;
    framing.length = *length;
  }
  return framing;
}

// Input may be cut anywhere between calls, because the state, the unfinished line and the bytes
// left in a chunk are all members. "5\r\nhello\r\n0\r\n\r\n" appends "hello" and returns 15; bytes
// of a next request after it are not taken.
tl::expected<size_t, HttpRefusal> ChunkedDecoder::decode(std::string_view data,
                                                         std::string& body) {
  size_t at = 0;
  while (at < data.size() && state_ != State::Done) {
    switch (state_) {
      case State::Size:
      case State::Trailer: {
        const size_t newline = data.find('\n', at);
        const size_t end =
            newline == std::string_view::npos ? data.size() : newline + 1;
        line_.append(data.substr(at, end - at));
        if (state_ == State::Trailer) trailer_bytes_ += end - at;
        at = end;
        // Tested before the line is complete, so that a line that never ends cannot keep growing
        // line_ from call to call. The count includes the CRLF.
        if (state_ == State::Size && line_.size() > MAX_CHUNK_LINE_BYTES) {
          return refused(400,
                         "Bad Request: a chunk's size line is longer "
                         "than " +
                             std::to_string(MAX_CHUNK_LINE_BYTES) + " bytes");
        }
        // This total runs over all trailer lines, as line_ is emptied after each. It is still 0
        // while sizes are read.
        if (trailer_bytes_ > MAX_HEAD_BYTES) {
          return refused(431,
                         "Request Header Fields Too Large: the trailer "
                         "is longer than " +
                             std::to_string(MAX_HEAD_BYTES) + " bytes");
        }
        // All of data is taken by now, so the loop ends and line_ keeps the partial line for the
        // next call.
        if (newline == std::string_view::npos) break;
        // Looks at line_, not data, since the CR may have come in an earlier call than the LF.
        if (!line_.ends_with(CRLF)) {
          return refused(400,
                         "Bad Request: a line of the chunked body does "
                         "not end with CRLF");
        }
        line_.resize(line_.size() - CRLF.size());
        auto taken = take_line(line_);
        if (!taken) return tl::unexpected(std::move(taken.error()));
        // Cleared only after take_line, which reads line_ through a view. DataEnd also counts on
        // finding it empty.
        line_.clear();
        break;
      }
      case State::Data: {
        const size_t piece =
            static_cast<size_t>(std::min<uint64_t>(left_, data.size() - at));
        body.append(data.substr(at, piece));
        at += piece;
        left_ -= piece;
        // left_ is above 0 on entering Data, because take_line sends a size of 0 to Trailer.
        if (left_ == 0) state_ = State::DataEnd;
        break;
      }
      case State::DataEnd: {
        const size_t piece =
            std::min(CRLF.size() - line_.size(), data.size() - at);
        line_.append(data.substr(at, piece));
        at += piece;
        // A prefix test accepts a lone CR and waits for its LF, yet refuses a wrong first byte at
        // once.
        if (!CRLF.starts_with(line_)) {
          return refused(400, "Bad Request: a chunk does not end with CRLF");
        }
        if (line_.size() == CRLF.size()) {
          line_.clear();
          state_ = State::Size;
        }
        break;
      }
      case State::Done:
        break;
    }
  }
  return at;
}

tl::expected<void, HttpRefusal> ChunkedDecoder::take_line(
    std::string_view line) {
  // Also catches a stray CR: "5\r\r\n" arrives here as "5\r".
  if (std::ranges::any_of(line, is_control)) {
    return refused(400,
                   "Bad Request: a control character in the chunked "
                   "body's lines");
  }
  if (state_ == State::Trailer) {
    if (line.empty()) state_ = State::Done;
    return {};
  }
  const size_t digits = static_cast<size_t>(
      std::ranges::find_if_not(line,
                               [](char c) {
                                 return std::isxdigit(
                                            static_cast<unsigned char>(c)) != 0;
                               }) -
      line.begin());
  // After the digits, nothing, or chunk extensions after a semicolon.
  const std::string_view extensions = trimmed(line.substr(digits));
  // "1a;x=y" has two digits and passes as 26. "0x10" is refused, because "x10" follows its one
  // digit.
  if (digits == 0 || (!extensions.empty() && !extensions.starts_with(';'))) {
    return refused(400,
                   "Bad Request: a chunk's size is not a hexadecimal "
                   "number");
  }
  uint64_t size = 0;
  const auto parsed =
      std::from_chars(line.data(), line.data() + digits, size, 16);
  // Only hex digits are parsed, so the one possible parse error is overflow, which is over the
  // bound too. Subtracting avoids an overflowing sum and cannot wrap, since body_taken_ never
  // passes max_body_. With a bound of 10 and 6 taken, a chunk of 4 passes and one of 5 is refused
  // before its data is read.
  if (parsed.ec != std::errc() || size > max_body_ - body_taken_) {
    return refused(413, too_large(max_body_));
  }
  if (size == 0) {
    state_ = State::Trailer;
  } else {
    body_taken_ += size;
    left_ = size;
    state_ = State::Data;
  }
  return {};
}

}  // namespace quorvane
