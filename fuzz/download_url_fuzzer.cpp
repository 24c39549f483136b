// The rule for download addresses on arbitrary texts: whatever it accepts is
// an "https://" address or plain HTTP whose parsed host is exactly 127.0.0.1
// or localhost with no user-info in front of it.
#include "fuzz/fuzz_check.hpp"
#include "updater/http_client.hpp"
#include "updater/update_offer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const std::string_view url = fuzz::as_text(data, size);
  if (!is_allowed_download_url(url)) return 0;
  if (url.starts_with("https://")) return 0;

  FUZZ_CHECK(url.starts_with("http://127.0.0.1") ||
             url.starts_with("http://localhost"));
  const Result<DownloadUrl> parsed = DownloadUrl::parse(url);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->scheme() == "http");
  FUZZ_CHECK(!parsed->has_user_info());
  FUZZ_CHECK(parsed->host() == "127.0.0.1" || parsed->host() == "localhost");
  return 0;
}
