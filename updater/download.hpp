// The first phase of an update: the context that offers are handed through,
// and the checked, size-capped, digest- and signature-verified download of an
// offered build into memory. A context is shared between the tasks that run
// offers and whoever hands them over; every member is safe to use from
// several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "updater/http_client.hpp"
#include "updater/update_offer.hpp"

namespace quorvane {

// The largest build the updater accepts: 150 MB.
inline constexpr uint64_t MAX_UPDATE_BYTES = 157'286'400;

// The public half of the key that signs this program's releases.
inline constexpr std::string_view RELEASE_VERIFYING_KEY_HEX =
    "c58d16b2bc68f24ab7777aeda195ecf8be06e4b9f1798b0001613f9009944916";

// The versions of every offer a context has been handed, whatever became of
// them.
class AttemptedVersions {
 public:
  void insert(const std::string& version);
  bool contains(const std::string& version) const;
  std::set<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> versions_;
};

// A downloaded build, kept as blocks of pages taken from the system as it
// grows, so that it is never copied while it grows, together with the
// SHA-256 digest of exactly the bytes it holds, computed as they arrive.
// Not safe to share between threads without a lock.
class UpdateBuild {
 public:
  UpdateBuild();
  ~UpdateBuild();
  UpdateBuild(UpdateBuild&&) noexcept;
  UpdateBuild& operator=(UpdateBuild&&) noexcept;

  // Appends `bytes`; throws std::bad_alloc when memory runs out.
  void append(std::span<const uint8_t> bytes);
  uint64_t size() const { return size_; }
  // The build's bytes in order, as consecutive pieces.
  std::vector<std::span<const uint8_t>> pieces() const;
  // The whole build as one string; for tests and small builds.
  std::string to_string() const;
  // The SHA-256 digest of the bytes appended so far, as 64 lower-case
  // hexadecimal digits; the same text sha256_hex gives for the whole build.
  std::string digest_hex() const;

 private:
  struct Block;
  std::vector<Block> blocks_;
  uint64_t size_ = 0;
  // Fed every appended byte; `digest_hex_` holds its result once asked for,
  // until the next append.
  mutable Sha256 digest_;
  mutable std::optional<std::string> digest_hex_;
};

struct UpdateContextOptions {
  // The key that release signatures must verify under.
  std::string verifying_key_hex = std::string(RELEASE_VERIFYING_KEY_HEX);
  // The file to replace; by default the running program's executable.
  std::filesystem::path executable_path;
  // Where the updater's progress and failure lines go.
  std::ostream* out = nullptr;  // std::cout when null
  std::ostream* err = nullptr;  // std::cerr when null
  // The swap's final rename; replaced only by tests that need it to fail.
  std::function<std::error_code(const std::filesystem::path&,
                                const std::filesystem::path&)>
      replace_file;
};

// What the updater needs to run offers: made once, shared by pointer.
class UpdateContext {
 public:
  // Resolves the executable's path now, once, so that later updates target
  // the program's own name and never a backup the system may report instead.
  static std::shared_ptr<UpdateContext> create(
      std::string current_version, HttpClient http_client,
      UpdateContextOptions options = {});

  const std::string current_version;
  const HttpClient http_client;
  AttemptedVersions attempted_versions;
  const std::string verifying_key_hex;
  // The path to replace, or the error met while resolving it.
  const Result<std::filesystem::path> executable_path;

  // Writes one whole line to the output or error stream; lines from
  // concurrent tasks never interleave.
  void print_line(const std::string& line) const;
  void print_error_line(const std::string& line) const;

  std::error_code replace_file(const std::filesystem::path& from,
                               const std::filesystem::path& to) const;

 private:
  UpdateContext(std::string current_version, HttpClient http_client,
                UpdateContextOptions options,
                Result<std::filesystem::path> executable_path);

  std::ostream& out_;
  std::ostream& err_;
  mutable std::mutex console_mutex_;
  std::function<std::error_code(const std::filesystem::path&,
                                const std::filesystem::path&)>
      replace_file_;
};

// Checks `offer`, downloads its build through the context's client and proves
// it with its SHA-256 digest and Ed25519 signature. Returns the build, or an
// error whose message says which check refused it.
Result<UpdateBuild> download_and_verify(UpdateContext& context,
                                        const UpdateMetadata& offer);

// True when `computed` equals `expected` byte for byte, but for the case of
// ASCII letters.
bool digests_match(std::string_view expected, std::string_view computed);

}  // namespace quorvane
