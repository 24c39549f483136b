#include "updater/download.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "updater/signature.hpp"

namespace quorvane {
namespace {

// Receives the response for download_and_verify: refuses a bad status or an
// oversized body before keeping any of it, and hashes the body as it comes.
class BuildReceiver : public HttpResponseSink {
 public:
  Result<void> on_head(long status,
                       std::optional<uint64_t> stated_size) override {
    if (status < 200 || status > 299) {
      std::string shown = std::to_string(status);
      std::string_view phrase = http_reason_phrase(status);
      if (!phrase.empty()) shown.append(" ").append(phrase);
      return fail("Update server returned HTTP error: " + shown);
    }
    if (stated_size && *stated_size > MAX_UPDATE_BYTES) {
      return fail("Update payload exceeds maximum allowed limit (" +
                  std::to_string(MAX_UPDATE_BYTES / (1024 * 1024)) + " MB)");
    }
    return {};
  }

  Result<void> on_chunk(std::span<const uint8_t> chunk) override {
    if (build_.size() + chunk.size() > MAX_UPDATE_BYTES) {
      return fail(
          "Update binary download exceeded 150 MB safety threshold. "
          "Download aborted.");
    }
    build_.append(chunk);
    return {};
  }

  UpdateBuild& build() { return build_; }

 private:
  UpdateBuild build_;
};

}  // namespace

bool digests_match(std::string_view expected, std::string_view computed) {
  return equals_ignoring_ascii_case(expected, computed);
}

Result<UpdateBuild> download_and_verify(UpdateContext& context,
                                        const UpdateMetadata& offer) {
  const std::string& version = offer.version_available;
  context.attempted_versions.insert(version);

  if (!is_newer_version(context.current_version, version)) {
    return fail("Available version '" + version +
                "' is not newer than current '" + context.current_version +
                "'");
  }

  // The address is parsed once; the same parsed form is checked and fetched.
  Result<DownloadUrl> url = DownloadUrl::parse(offer.download_url);
  if (!is_allowed_download_url(offer.download_url, url)) {
    return fail(
        "Insecure download URL rejected. OTA updates must be downloaded over "
        "HTTPS: " +
        offer.download_url);
  }

  context.print_line("[OTA UPDATER] Securely downloading update binary v" +
                     version + " from " + offer.download_url);

  if (!url) {
    return fail("Failed to send update download request", url.error());
  }
  BuildReceiver receiver;
  auto fetched = context.http_client.get(*url, receiver);
  if (!fetched) {
    HttpFailure& failure = fetched.error();
    switch (failure.stage) {
      case HttpFailure::Stage::NoResponse:
        return fail("Failed to send update download request",
                    std::move(failure.error));
      case HttpFailure::Stage::ReadingBody:
        return fail("Error reading response chunk", std::move(failure.error));
      case HttpFailure::Stage::RefusedBySink:
        return tl::unexpected(std::move(failure.error));
    }
  }

  std::string computed = receiver.build().digest_hex();
  if (!digests_match(trim_ascii_space(offer.sha256), computed)) {
    return fail("Cryptographic integrity mismatch! Expected SHA-256: " +
                offer.sha256 + ", Computed: " + computed);
  }

  if (!offer.signature_hex) {
    return fail("[OTA SECURITY] CRITICAL: Update v" + version +
                " rejected — Ed25519 signature absent. All OTA binaries MUST "
                "carry a server-signed Ed25519 signature. Unsigned binary "
                "discarded.");
  }
  std::span<const uint8_t> signed_text(
      reinterpret_cast<const uint8_t*>(offer.sha256.data()),
      offer.sha256.size());
  auto verified = verify_ed25519(context.verifying_key_hex, signed_text,
                                 *offer.signature_hex);
  if (!verified) {
    return fail(
        "[OTA SECURITY] Ed25519 signature verification FAILED — binary "
        "rejected and discarded. Possible supply-chain tampering detected.",
        std::move(verified.error()));
  }

  UpdateBuild build = std::move(receiver.build());
  context.print_line(
      "[OTA UPDATER] SHA-256 integrity verified successfully for v" + version +
      " (" + std::to_string(build.size()) + " bytes)");
  return build;
}

}  // namespace quorvane
