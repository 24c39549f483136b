// The updater's HTTP client: one GET at a time per call, over libcurl, with
// certificates and host names always verified, only http and https spoken,
// redirects followed only to https, no content decoding, and time limits so
// that neither a silent nor a trickling server can hold a task for long.
// Proxies come from the usual environment variables, except that a transfer
// that starts at an address on this machine uses none, not even for the
// redirects it follows. A client may be used from several threads at once;
// each get() makes its own transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quorvane {

// An absolute URL as the transfer will see it. The same parsed form is
// checked and then fetched, so the check and the request cannot disagree.
class DownloadUrl {
 public:
  // Returns an error when libcurl's parser refuses the text.
  static Result<DownloadUrl> parse(std::string_view text);

  ~DownloadUrl();
  DownloadUrl(DownloadUrl&&) noexcept;
  DownloadUrl& operator=(DownloadUrl&&) noexcept;

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // True when the host is this machine: localhost, 127.0.0.0/8 or ::1.
  bool is_loopback() const;
  bool has_user_info() const { return has_user_info_; }

 private:
  friend class HttpClient;
  struct Handle;
  explicit DownloadUrl(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
  std::string scheme_;
  std::string host_;
  bool has_user_info_ = false;
};

struct HttpClientOptions {
  // Extra certificate authorities to trust in place of the system's, in PEM.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::seconds connect_timeout{30};
  // The whole transfer, from the first connection to the last byte, ends by
  // this deadline. At the low-speed floor a 150 MB build takes 25 minutes.
  std::chrono::seconds transfer_timeout{30 * 60};
  // A transfer slower than `low_speed_limit` bytes a second for
  // `low_speed_time` is abandoned.
  long low_speed_limit = 100 * 1024;
  std::chrono::seconds low_speed_time{30};
  int max_redirects = 5;
};

// What a GET reports while it runs. on_head() is called once, with the final
// response's status and its body size when the response states it exactly,
// before any byte of the body; on_chunk() then gets the body piece by piece.
// An error from either ends the transfer at once.
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  virtual Result<void> on_head(long status,
                               std::optional<uint64_t> stated_size) = 0;
  virtual Result<void> on_chunk(std::span<const uint8_t> chunk) = 0;
};

// Why a GET did not complete.
struct HttpFailure {
  enum class Stage {
    NoResponse,    // not sent, not connected, not trusted, or no reply
    ReadingBody,   // the response started but its body could not be read
    RefusedBySink  // on_head() or on_chunk() returned this error
  };
  Stage stage;
  Error error;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // Fetches `url`, reporting to `sink`. Returns the stage at which it failed.
  tl::expected<void, HttpFailure> get(const DownloadUrl& url,
                                      HttpResponseSink& sink) const;

 private:
  HttpClientOptions options_;
};

// The standard reason phrase for an HTTP status code, or "" when it has none.
std::string_view http_reason_phrase(long status);

}  // namespace quorvane
