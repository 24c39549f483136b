/*
 * Checks Ed25519 keys and detached signatures given as hex text. Both public functions pass the
 * key through decode_public_key, so a key that check_ed25519_public_key accepts meets the same
 * tests in verify_ed25519. The key is tested before the signature, and the first failure decides
 * which error is returned.
 */
#include "updater/signature.hpp"

#include <sodium.h>

#include <mutex>
#include <utility>
#include <vector>

#include "common/hex.hpp"

namespace quorvane {
namespace {

// Starts libsodium on the first call and remembers the outcome, so a failed start is not retried.
// sodium_init returns 1 when the library is already running, hence >= 0.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// The key's bytes once they pass the checks of check_ed25519_public_key.
Result<std::vector<uint8_t>> decode_public_key(
    std::string_view public_key_hex) {
  auto key = decode_hex(public_key_hex);
  if (!key) {
    return fail("Invalid public key hex: " + key.error().message());
  }
  if (key->size() != crypto_sign_PUBLICKEYBYTES) {
    return fail("Invalid Ed25519 public key length (must be 32 bytes)");
  }
  if (!sodium_ready()) {
    return fail(
        "Invalid Ed25519 verifying key point: the signature library "
        "could not start");
  }
  // The point check takes no length and reads 32 bytes, so the size test above has to come first.
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1) {
    return fail(
        "Invalid Ed25519 verifying key point: not a canonical point "
        "of the main subgroup");
  }
  return key;
}

}  // namespace

Result<void> check_ed25519_public_key(std::string_view public_key_hex) {
  auto key = decode_public_key(public_key_hex);
  if (!key) return tl::unexpected(std::move(key.error()));
  return {};
}

Result<void> verify_ed25519(std::string_view public_key_hex,
                            std::span<const uint8_t> message,
                            std::string_view signature_hex) {
  auto key = decode_public_key(public_key_hex);
  if (!key) return tl::unexpected(std::move(key.error()));
  auto signature = decode_hex(signature_hex);
  if (!signature) {
    return fail("Invalid signature hex: " + signature.error().message());
  }
  // crypto_sign_verify_detached is not told the signature's length and reads 64 bytes, so shorter
  // input must stop here.
  if (signature->size() != crypto_sign_BYTES) {
    return fail("Invalid Ed25519 signature length (must be 64 bytes)");
  }
  if (crypto_sign_verify_detached(signature->data(), message.data(),
                                  message.size(), key->data()) != 0) {
    return fail(
        "Ed25519 cryptographic signature mismatch: the signature "
        "does not verify under this key");
  }
  return {};
}

}  // namespace quorvane
