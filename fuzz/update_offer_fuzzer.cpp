// The offer reader on arbitrary bytes, and what the updater makes of an
// offer before it fetches anything: reading never throws or crashes, an
// offer it accepts reads back the same when written as JSON and is refused
// once padded past 1 MiB, its texts are shown without a control character,
// and a context never takes the same release twice.
#include <nlohmann/json.hpp>
#include <string>

#include "common/text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "updater/update_context.hpp"
#include "updater/update_offer.hpp"

namespace {

// True when `shown` could not drive a terminal: well-formed UTF-8 with no
// C0 control, DEL or C1 control in it.
bool is_safe_to_show(const std::string& shown) {
  if (!quorvane::is_valid_utf8(shown)) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    const bool c1 = byte == 0xc2 && i + 1 < shown.size() &&
                    static_cast<unsigned char>(shown[i + 1]) <= 0x9f;
    if (c1) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const std::string_view text = fuzz::as_text(data, size);
  const Result<UpdateMetadata> offer = parse_update_offer(text);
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

  std::string padded(text);
  padded.resize(MAX_OFFER_BYTES + 1, ' ');
  const Result<UpdateMetadata> too_long = parse_update_offer(padded);
  FUZZ_CHECK(!too_long.has_value());
  FUZZ_CHECK(too_long.error().message() == "Update offer is larger than 1 MiB");

  FUZZ_CHECK(is_safe_to_show(escape_control_characters(
      "v" + offer->version_available + " from " + offer->download_url)));

  // Another spelling is a new attempt exactly when it names another release.
  const std::string& version = offer->version_available;
  const std::string other = "v" + version + ".0";
  AttemptedVersions attempted;
  FUZZ_CHECK(attempted.insert(version));
  FUZZ_CHECK(!attempted.insert(version));
  FUZZ_CHECK(attempted.insert(other) == (is_newer_version(version, other) ||
                                         is_newer_version(other, version)));
  return 0;
}
