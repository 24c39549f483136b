// What a test needs to play the maker of releases: a signing key made for the
// test, signatures over digest texts as releases are signed, and builds that
// carry the version marker every build of the program holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/build_version.hpp"

namespace quorvane::testing {

// An Ed25519 key pair made afresh for one test.
class TestReleaseKey {
 public:
  // Throws std::runtime_error when libsodium cannot start.
  TestReleaseKey();

  // The public key as 64 hexadecimal digits, as a context takes it.
  std::string public_key_hex() const;

  // The signature of `text` as 128 hexadecimal digits.
  std::string sign(std::string_view text) const;

 private:
  std::array<uint8_t, 32> public_key_{};
  std::array<uint8_t, 64> secret_key_{};
};

// The marker a build of `version` carries: "\0quorvane-build-version:",
// the version, the program and the target, separated by blanks, and a NUL.
// The program and target are the running test's own unless given.
std::string version_marker(std::string_view version,
                           std::string_view program = build_program(),
                           std::string_view target = build_target());

// `program` with its one marker changed to name `version`, which may be no
// longer than the version it named: the marker's new text and its NUL
// overwrite the old text in place, so the program still runs. Throws
// std::invalid_argument when `program` does not hold exactly one marker or
// the new version is too long.
std::string relabelled(std::string program, std::string_view version);

}  // namespace quorvane::testing
