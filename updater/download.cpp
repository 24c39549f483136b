#include "updater/download.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/build_version.hpp"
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

// The start of the message for a request that got no response; libcurl's
// reason follows it.
constexpr std::string_view NOT_SENT =
    "Failed to send update download request: ";

// The error's message followed by those of its causes.
std::string with_causes(const Error& error) {
  std::string text = error.message();
  for (const Error* cause = error.cause(); cause != nullptr;
       cause = cause->cause()) {
    text += ": " + cause->message();
  }
  return text;
}

// The signature covers only the digest text, so a genuine build could be
// offered under any version's name, or to another program or system; its
// own marker says which it is, and it must be the running build's own.
Result<void> check_version_marker(const UpdateBuild& build,
                                  const std::string& version) {
  const auto markers = find_build_version_markers(build.pieces());
  const std::optional<BuildIdentity> identity =
      markers.size() == 1 && markers.front()
          ? parse_build_marker(*markers.front())
          : std::nullopt;
  std::string refusal;
  if (markers.empty()) {
    refusal = "the build carries no version marker. Unmarked";
  } else if (markers.size() > 1) {
    refusal = "the build carries " + std::to_string(markers.size()) +
              " version markers. Ambiguous";
  } else if (!markers.front()) {
    refusal = "the build's version marker is not terminated. Malformed";
  } else if (!identity) {
    refusal =
        "the build's version marker names no program and system. Unmarked";
  } else if (identity->version != version) {
    refusal = "the build's version marker says v" + identity->version +
              ". Relabelled";
  } else if (identity->program != build_program()) {
    refusal = "the build is " + identity->program + ", not " +
              std::string(build_program()) + ". Foreign";
  } else if (identity->target != build_target()) {
    refusal = "the build is for " + identity->target + ", not " +
              std::string(build_target()) + ". Foreign";
  } else {
    return {};
  }
  return fail("[OTA SECURITY] Update v" + version + " rejected — " + refusal +
              " binary discarded.");
}

// Refuses `version` when it is not newer than the build installed now, or
// when an earlier offer of it was already tried; either way it counts as
// tried from now on.
Result<void> check_offered_version(UpdateContext& context,
                                   const std::string& version) {
  const bool first_attempt = context.attempted_versions.insert(version);

  // Compared with what stands at the executable's path now, so that an older
  // build never follows a newer one within a process.
  const std::string installed = context.installed_version();
  if (!is_newer_version(installed, version)) {
    return fail("Available version '" + version +
                "' is not newer than current '" + installed + "'");
  }
  if (!first_attempt) {
    return fail("Available version '" + version +
                "' was attempted before and is not downloaded again");
  }
  return {};
}

// The body at `url`, capped in size and hashed as it arrives, or why the
// request failed.
Result<UpdateBuild> fetch_build(const HttpClient& client,
                                const DownloadUrl& url) {
  BuildReceiver receiver;
  auto fetched = client.get(url, receiver);
  if (!fetched) {
    HttpFailure& failure = fetched.error();
    switch (failure.stage) {
      case HttpFailure::Stage::NoResponse: {
        std::string message =
            std::string(NOT_SENT) + with_causes(failure.error);
        return fail(std::move(message), std::move(failure.error));
      }
      case HttpFailure::Stage::ReadingBody:
        return fail("Error reading response chunk", std::move(failure.error));
      case HttpFailure::Stage::RefusedBySink:
        return tl::unexpected(std::move(failure.error));
    }
  }
  return std::move(receiver.build());
}

// Proves `build` is the one the offer describes: its SHA-256 digest is the
// offered one, and the offer's Ed25519 signature over that digest's text
// verifies with the context's key.
Result<void> check_digest_and_signature(const UpdateContext& context,
                                        const UpdateMetadata& offer,
                                        const UpdateBuild& build) {
  std::string computed = build.digest_hex();
  if (!digests_match(trim_ascii_space(offer.sha256), computed)) {
    return fail("Cryptographic integrity mismatch! Expected SHA-256: " +
                offer.sha256 + ", Computed: " + computed);
  }

  if (!offer.signature_hex) {
    return fail("[OTA SECURITY] CRITICAL: Update v" + offer.version_available +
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
  return {};
}

}  // namespace

bool digests_match(std::string_view expected, std::string_view computed) {
  return equals_ignoring_ascii_case(expected, computed);
}

Result<UpdateBuild> download_and_verify(UpdateContext& context,
                                        const UpdateMetadata& offer) {
  const std::string& version = offer.version_available;
  if (auto fresh = check_offered_version(context, version); !fresh) {
    return tl::unexpected(std::move(fresh.error()));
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
    return fail(std::string(NOT_SENT) + with_causes(url.error()), url.error());
  }
  Result<UpdateBuild> build = fetch_build(context.http_client, *url);
  if (!build) return build;
  if (auto proven = check_digest_and_signature(context, offer, *build);
      !proven) {
    return tl::unexpected(std::move(proven.error()));
  }
  if (auto marked = check_version_marker(*build, version); !marked) {
    return tl::unexpected(std::move(marked.error()));
  }
  context.print_line(
      "[OTA UPDATER] SHA-256 integrity verified successfully for v" + version +
      " (" + std::to_string(build->size()) + " bytes)");
  return build;
}

}  // namespace quorvane
