#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "common/platform.hpp"
#include "common/text.hpp"

namespace quorvane {
namespace {

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPointer = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyPointer = std::unique_ptr<CURL, EasyDeleter>;

// One part of a parsed URL, or "" when the URL has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string copy(text);
  curl_free(text);
  return copy;
}

bool has_url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  CURLUcode code = curl_url_get(url, part, &text, 0);
  if (text != nullptr) curl_free(text);
  return code == CURLUE_OK;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// How much libcurl reads from the socket at a time, and so the largest piece
// a sink gets: the most every libcurl version accepts. A 150 MB body then
// arrives in a few hundred pieces rather than thousands.
constexpr long RECEIVE_BUFFER_BYTES = 512L * 1024L;

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpResponseSink* sink = nullptr;
  bool head_reported = false;
  bool block_has_location = false;
  std::optional<Error> sink_error;
  // Where libcurl writes its account of a failure.
  char error_text[CURL_ERROR_SIZE] = {};

  // Hands the final response's status and stated size to the sink once.
  bool report_head() {
    head_reported = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t stated = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
    std::optional<uint64_t> stated_size;
    if (stated >= 0) stated_size = static_cast<uint64_t>(stated);
    return call_sink([&] { return sink->on_head(status, stated_size); });
  }

  template <typename Call>
  bool call_sink(Call call) {
    try {
      Result<void> outcome = call();
      if (outcome) return true;
      sink_error = std::move(outcome.error());
    } catch (const std::exception& error) {
      sink_error = Error(error.what());
    }
    return false;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  if (starts_with_ignoring_case(line, "HTTP/")) {
    transfer.block_has_location = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    bool interim = status >= 100 && status < 200;
    bool followed =
        status >= 300 && status < 400 && transfer.block_has_location;
    if (!interim && !followed && !transfer.head_reported &&
        !transfer.report_head()) {
      return 0;
    }
  }
  return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  if (!transfer.head_reported && !transfer.report_head()) return 0;
  std::span<const uint8_t> chunk(reinterpret_cast<const uint8_t*>(data),
                                 length);
  if (!transfer.call_sink([&] { return transfer.sink->on_chunk(chunk); })) {
    return 0;
  }
  return length;
}

// A transfer that failed before any response, for `cause`.
tl::unexpected<HttpFailure> no_response(std::string cause) {
  return tl::unexpected(
      HttpFailure{HttpFailure::Stage::NoResponse, Error(std::move(cause))});
}

// Sets everything a transfer of `url` needs but for the choice of
// authorities and proxy: the protocols, the checks, the limits of `options`
// and the callbacks into `transfer`. False when libcurl refuses an option.
bool set_transfer_options(Transfer& transfer, CURLU* url,
                          const HttpClientOptions& options) {
  const auto milliseconds = [](std::chrono::seconds span) {
    return static_cast<long>(std::chrono::milliseconds(span).count());
  };
  CURL* e = transfer.easy;
  return curl_easy_setopt(e, CURLOPT_CURLU, url) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_MAXREDIRS,
                          static_cast<long>(options.max_redirects)) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                          milliseconds(options.connect_timeout)) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                          milliseconds(options.transfer_timeout)) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT,
                          std::max(1L, options.low_speed_limit)) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                          static_cast<long>(options.low_speed_time.count())) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_USERAGENT, "quorvane-updater") ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_ERRORBUFFER, transfer.error_text) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_bytes) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
}

// Has the transfer trust the certificate authorities in `ca_file` in place
// of the system's. False when libcurl refuses an option.
bool trust_only_ca_file(CURL* easy, const std::filesystem::path& ca_file) {
  const std::string ca_file_text = platform::path_to_utf8(ca_file);
  bool set =
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_text.c_str()) == CURLE_OK;
  // Only the file's authorities count: no folder of certificates beside
  // it. A TLS library that reads no such folder (Windows' Schannel) says
  // so with CURLE_NOT_BUILT_IN, and then trusts the file alone already.
  const CURLcode no_folder = curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  set = set && (no_folder == CURLE_OK || no_folder == CURLE_NOT_BUILT_IN);
  // A private authority handed over as a file seldom publishes revocation
  // lists. Where the TLS library checks revocation (Schannel), a list
  // that is missing or out of reach then does not refuse the server; one
  // that revokes its certificate still does. The system's authorities
  // keep the full check.
  return set &&
         curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                          static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) ==
             CURLE_OK;
}

// Runs the configured transfer and says how it ended: a sink's refusal
// comes first, then libcurl's own failure.
tl::expected<void, HttpFailure> perform(Transfer& transfer) {
  CURLcode code = curl_easy_perform(transfer.easy);
  if (transfer.sink_error) {
    return tl::unexpected(HttpFailure{HttpFailure::Stage::RefusedBySink,
                                      std::move(*transfer.sink_error)});
  }
  if (code != CURLE_OK) {
    // libcurl's own account of the failure, or its code's text without one.
    std::string cause = transfer.error_text[0] != '\0'
                            ? transfer.error_text
                            : curl_easy_strerror(code);
    auto stage = transfer.head_reported ? HttpFailure::Stage::ReadingBody
                                        : HttpFailure::Stage::NoResponse;
    return tl::unexpected(HttpFailure{stage, Error(std::move(cause))});
  }
  // A response whose head no callback reported has no body; its head is
  // reported now.
  if (!transfer.head_reported && !transfer.report_head()) {
    return tl::unexpected(HttpFailure{HttpFailure::Stage::RefusedBySink,
                                      std::move(*transfer.sink_error)});
  }
  return {};
}

}  // namespace

struct DownloadUrl::Handle {
  UrlPointer url;
};

DownloadUrl::DownloadUrl(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}
DownloadUrl::~DownloadUrl() = default;
DownloadUrl::DownloadUrl(DownloadUrl&&) noexcept = default;
DownloadUrl& DownloadUrl::operator=(DownloadUrl&&) noexcept = default;

Result<DownloadUrl> DownloadUrl::parse(std::string_view text) {
  initialise_curl_once();
  UrlPointer url(curl_url());
  if (!url) return fail("Out of memory while parsing a URL");
  std::string terminated(text);
  CURLUcode code =
      curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), 0);
  if (code != CURLUE_OK) {
    return fail("URL does not parse", Error(curl_url_strerror(code)));
  }
  DownloadUrl parsed(std::make_unique<Handle>(Handle{std::move(url)}));
  CURLU* raw = parsed.handle_->url.get();
  parsed.scheme_ = url_part(raw, CURLUPART_SCHEME);
  parsed.host_ = url_part(raw, CURLUPART_HOST);
  parsed.has_user_info_ = has_url_part(raw, CURLUPART_USER) ||
                          has_url_part(raw, CURLUPART_PASSWORD) ||
                          has_url_part(raw, CURLUPART_OPTIONS);
  return parsed;
}

bool DownloadUrl::is_loopback() const {
  if (equals_ignoring_ascii_case(host_, "localhost") || host_ == "[::1]") {
    return true;
  }
  // A dotted IPv4 address 127.a.b.c, as the parser writes it back.
  std::string_view rest = host_;
  if (rest.substr(0, 4) != "127.") return false;
  rest.remove_prefix(4);
  int parts = 1;
  for (const char c : rest) {
    if (c == '.') {
      ++parts;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return parts == 3;
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)) {
  initialise_curl_once();
}

tl::expected<void, HttpFailure> HttpClient::get(const DownloadUrl& url,
                                                HttpResponseSink& sink) const {
  EasyPointer easy(curl_easy_init());
  // The transfer gets its own copy of the parsed URL, so that two transfers
  // never share one handle.
  UrlPointer own_url(curl_url_dup(url.handle_->url.get()));
  if (!easy || !own_url)
    return no_response("libcurl could not start a transfer");

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.sink = &sink;
  bool set = set_transfer_options(transfer, own_url.get(), options_);
  if (set && options_.ca_file) {
    set = trust_only_ca_file(easy.get(), *options_.ca_file);
  }
  // A download from this machine never goes through a proxy: it would hand
  // a local transfer to another host.
  if (set && url.is_loopback()) {
    set = curl_easy_setopt(easy.get(), CURLOPT_PROXY, "") == CURLE_OK;
  }
  if (!set) return no_response("libcurl refused a transfer option");
  return perform(transfer);
}

namespace {

// A status code and its standard reason phrase.
struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// Every status code that has a reason phrase, in ascending order for the
// binary search in http_reason_phrase.
constexpr ReasonPhrase REASON_PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(std::ranges::is_sorted(REASON_PHRASES, {},
                                     &ReasonPhrase::status));

}  // namespace

std::string_view http_reason_phrase(long status) {
  const auto* found = std::ranges::lower_bound(REASON_PHRASES, status, {},
                                               &ReasonPhrase::status);
  if (found == std::ranges::end(REASON_PHRASES) || found->status != status) {
    return "";
  }
  return found->phrase;
}

}  // namespace quorvane
