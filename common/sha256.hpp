// SHA-256 (FIPS 180-4), in one call or fed piece by piece, written as
// lower-case hexadecimal. OpenSSL computes it, on the CPU's SHA instructions
// where the processor has them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

using Sha256Digest = std::array<uint8_t, 32>;

// An incremental digest. A copy carries on from the same state on its own.
// Not safe to share between threads without a lock.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);

  // The digest of everything fed so far; the object goes on from there.
  Sha256Digest peek() const;

  // The digest of everything fed so far; the object then starts afresh.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view text);

}  // namespace quorvane
