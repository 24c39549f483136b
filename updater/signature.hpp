// Ed25519 signature checks (RFC 8032) over libsodium. Safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace quorvane {

// Checks that `public_key_hex` is a usable Ed25519 public key. Returns an
// error saying which check failed: key hex, key length or key point, with
// the same messages as verify_ed25519.
Result<void> check_ed25519_public_key(std::string_view public_key_hex);

// Checks that `signature_hex` is a valid Ed25519 signature of `message` under
// the 32-byte public key in `public_key_hex`. Returns an error saying which
// check failed: key hex, key length, key point, signature hex, signature
// length or the signature itself.
Result<void> verify_ed25519(std::string_view public_key_hex,
                            std::span<const uint8_t> message,
                            std::string_view signature_hex);

}  // namespace quorvane
