// The offer reader on arbitrary bytes: it never throws or crashes, and an
// offer it accepts, written back as JSON, reads back the same.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.hpp"
#include "updater/update_offer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const Result<UpdateMetadata> offer =
      parse_update_offer(fuzz::as_text(data, size));
  if (!offer) {
    FUZZ_CHECK(!offer.error().message().empty());
    return 0;
  }
  nlohmann::json written = {{"version_available", offer->version_available},
                            {"download_url", offer->download_url},
                            {"sha256", offer->sha256},
                            {"mandatory", offer->mandatory}};
  if (offer->signature_hex) written["signature_hex"] = *offer->signature_hex;
  const Result<UpdateMetadata> again = parse_update_offer(written.dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->version_available == offer->version_available);
  FUZZ_CHECK(again->download_url == offer->download_url);
  FUZZ_CHECK(again->sha256 == offer->sha256);
  FUZZ_CHECK(again->mandatory == offer->mandatory);
  FUZZ_CHECK(again->signature_hex == offer->signature_hex);
  return 0;
}
