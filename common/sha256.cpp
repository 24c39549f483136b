#include "common/sha256.hpp"

// OpenSSL 3 marks its low-level digest functions deprecated in favour of EVP.
// We call them on purpose: the first EVP digest of a process reads
// openssl.cnf and loads the default provider with every algorithm name it
// knows, about 2.5 ms and 1.9 MB for a program that otherwise starts in 2 ms,
// while the digest itself is the same code (EVP's SHA-256 calls it too, on
// the CPU's SHA instructions where it has them).
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include "common/hex.hpp"

namespace quorvane {

struct Sha256::State {
  SHA256_CTX context{};

  void start() { SHA256_Init(&context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->start(); }
Sha256::~Sha256() = default;
Sha256::Sha256(const Sha256& other)
    : state_(std::make_unique<State>(*other.state_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) {
    SHA256_Update(&state_->context, bytes.data(), bytes.size());
  }
}

void Sha256::update(std::string_view text) {
  update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Sha256Digest Sha256::peek() const {
  // The context is plain data: finishing a copy leaves this one as it was.
  SHA256_CTX copy = state_->context;
  Sha256Digest digest{};
  SHA256_Final(digest.data(), &copy);
  return digest;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  SHA256_Final(digest.data(), &state_->context);
  state_->start();
  return digest;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return to_hex(hasher.finish());
}

std::string sha256_hex(std::string_view text) {
  return sha256_hex(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quorvane
