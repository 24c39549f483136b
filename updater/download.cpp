#include "updater/download.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "common/hex.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "updater/signature.hpp"

namespace quorvane {
namespace {

// Large enough that a 150 MB build takes a few dozen blocks, each written to
// disk in one call; a block costs memory only as far as it is filled.
constexpr size_t BLOCK_BYTES = size_t{8} << 20;

Result<std::filesystem::path> resolve_executable(
    const std::filesystem::path& given) {
  if (!given.empty()) return given;
  auto path = platform::current_executable_path();
  if (!path) {
    return fail("Failed to resolve current running executable path",
                Error(path.error().message()));
  }
  return *path;
}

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

void AttemptedVersions::insert(const std::string& version) {
  std::lock_guard lock(mutex_);
  versions_.insert(version);
}

bool AttemptedVersions::contains(const std::string& version) const {
  std::lock_guard lock(mutex_);
  return versions_.count(version) != 0;
}

std::set<std::string> AttemptedVersions::snapshot() const {
  std::lock_guard lock(mutex_);
  return versions_;
}

struct UpdateBuild::Block {
  platform::PageBlock memory;
  size_t used = 0;

  std::span<const uint8_t> bytes() const { return {memory.data(), used}; }
};

UpdateBuild::UpdateBuild() = default;
UpdateBuild::~UpdateBuild() = default;
UpdateBuild::UpdateBuild(UpdateBuild&&) noexcept = default;
UpdateBuild& UpdateBuild::operator=(UpdateBuild&&) noexcept = default;

void UpdateBuild::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (digest_hex_) {
    // The digest was finished and has started afresh: feed it what came
    // before, so that it goes on covering every byte held.
    for (const Block& block : blocks_) digest_.update(block.bytes());
    digest_hex_.reset();
  }
  digest_.update(bytes);
  while (!bytes.empty()) {
    if (blocks_.empty() ||
        blocks_.back().used == blocks_.back().memory.size()) {
      auto memory = platform::PageBlock::allocate(BLOCK_BYTES);
      if (!memory) throw std::bad_alloc();
      blocks_.push_back(Block{std::move(*memory)});
    }
    Block& block = blocks_.back();
    size_t taken = std::min(bytes.size(), block.memory.size() - block.used);
    std::memcpy(block.memory.data() + block.used, bytes.data(), taken);
    block.used += taken;
    bytes = bytes.subspan(taken);
    size_ += taken;
  }
}

std::vector<std::span<const uint8_t>> UpdateBuild::pieces() const {
  std::vector<std::span<const uint8_t>> result;
  result.reserve(blocks_.size());
  for (const Block& block : blocks_) result.push_back(block.bytes());
  return result;
}

std::string UpdateBuild::to_string() const {
  std::string text;
  text.reserve(static_cast<size_t>(size_));
  for (const Block& block : blocks_) {
    auto bytes = block.bytes();
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return text;
}

std::string UpdateBuild::digest_hex() const {
  if (!digest_hex_) digest_hex_ = to_hex(digest_.finish());
  return *digest_hex_;
}

UpdateContext::UpdateContext(std::string current_version_text,
                             HttpClient client, UpdateContextOptions options,
                             Result<std::filesystem::path> executable)
    : current_version(std::move(current_version_text)),
      http_client(std::move(client)),
      verifying_key_hex(std::move(options.verifying_key_hex)),
      executable_path(std::move(executable)),
      out_(options.out != nullptr ? *options.out : std::cout),
      err_(options.err != nullptr ? *options.err : std::cerr),
      replace_file_(options.replace_file ? std::move(options.replace_file)
                                         : platform::replace_file) {}

std::shared_ptr<UpdateContext> UpdateContext::create(
    std::string current_version, HttpClient http_client,
    UpdateContextOptions options) {
  auto executable = resolve_executable(options.executable_path);
  return std::shared_ptr<UpdateContext>(
      new UpdateContext(std::move(current_version), std::move(http_client),
                        std::move(options), std::move(executable)));
}

void UpdateContext::print_line(const std::string& line) const {
  std::lock_guard lock(console_mutex_);
  out_ << line << '\n' << std::flush;
}

void UpdateContext::print_error_line(const std::string& line) const {
  std::lock_guard lock(console_mutex_);
  err_ << line << '\n' << std::flush;
}

std::error_code UpdateContext::replace_file(
    const std::filesystem::path& from, const std::filesystem::path& to) const {
  return replace_file_(from, to);
}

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
