/*
 * Makes signing keys, signatures and version markers for tests. A marker is written by
 * version_marker() and can later be found and renamed inside a whole program image by
 * relabelled(); both rely on the same opening bytes.
 */
#include "tests/support/test_release.hpp"

#include <sodium.h>

#include <stdexcept>

#include "common/hex.hpp"

namespace quorvane::testing {
namespace {

// The length is given because the text begins with a NUL, at which a view made from the bare
// literal would end, empty.
const std::string_view MARKER_OPENING("\0quorvane-build-version:", 24);

}  // namespace

TestReleaseKey::TestReleaseKey() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

std::string TestReleaseKey::public_key_hex() const {
  return to_hex(public_key_);
}

std::string TestReleaseKey::sign(std::string_view text) const {
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const uint8_t*>(text.data()),
                       text.size(), secret_key_.data());
  return to_hex(signature);
}

std::string version_marker(std::string_view version, std::string_view program,
                           std::string_view target) {
  std::string marker(MARKER_OPENING);
  marker.append(version);
  marker += ' ';
  marker.append(program);
  marker += ' ';
  marker.append(target);
  marker.push_back('\0');
  return marker;
}

std::string relabelled(std::string program, std::string_view version) {
  const size_t at = program.find(MARKER_OPENING);
  if (at == std::string::npos ||
      program.find(MARKER_OPENING, at + 1) != std::string::npos) {
    throw std::invalid_argument("the program does not hold exactly one marker");
  }
  const size_t start = at + MARKER_OPENING.size();
  const size_t end = program.find('\0', start);
  const size_t version_end = program.find(' ', start);
  // With no blank after the version, version_end is npos and so greater than end, which this test
  // also catches.
  if (end == std::string::npos || version_end > end) {
    throw std::invalid_argument("the program's marker names no program");
  }
  const std::string text =
      std::string(version) + program.substr(version_end, end - version_end);
  if (text.size() > end - start) {
    throw std::invalid_argument("the new version does not fit the marker");
  }
  // From "1.10.0" to "1.9.0" the text is one byte shorter, so its NUL lands one byte before the
  // old one and the program keeps its length.
  program.replace(start, text.size(), text);
  program[start + text.size()] = '\0';
  return program;
}

}  // namespace quorvane::testing
