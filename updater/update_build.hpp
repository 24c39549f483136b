// A downloaded build in memory, with the SHA-256 digest of exactly the bytes
// it holds, taken as they arrive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"

namespace quorvane {

// A build kept as blocks of pages taken from the system as it grows, so that
// it is never copied while it grows. Not safe to share between threads
// without a lock.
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
  Sha256 digest_;  // fed every appended byte
};

}  // namespace quorvane
