/*
 * Collects a download in page blocks and hashes it on the way in, so the digest needs no second
 * pass over the data. Blocks are filled one after the other, and only the last may have room left.
 * Reading them in order therefore gives the bytes back as they arrived.
 */
#include "updater/update_build.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/hex.hpp"
#include "common/platform.hpp"

namespace quorvane {
namespace {

// Large enough that a 150 MB build takes a few dozen blocks, each written to
// disk in one call; a block costs memory only as far as it is filled.
constexpr size_t BLOCK_BYTES = size_t{8} << 20;

}  // namespace

struct UpdateBuild::Block {
  platform::PageBlock memory;
  size_t used = 0;

  std::span<const uint8_t> bytes() const { return {memory.data(), used}; }
};

// Defined here, where Block is complete, because the vector needs the full type to move or destroy
// its elements.
UpdateBuild::UpdateBuild() = default;
UpdateBuild::~UpdateBuild() = default;
UpdateBuild::UpdateBuild(UpdateBuild&&) noexcept = default;
UpdateBuild& UpdateBuild::operator=(UpdateBuild&&) noexcept = default;

void UpdateBuild::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  digest_.update(bytes);
  while (!bytes.empty()) {
    // With 8 MiB blocks, 20 MiB appended to an empty build is copied as 8, 8 and 4 MiB, and the
    // next append starts in the 4 MiB still free.
    if (blocks_.empty() ||
        blocks_.back().used == blocks_.back().memory.size()) {
      auto memory = platform::PageBlock::allocate(BLOCK_BYTES);
      if (!memory) throw std::bad_alloc();
      blocks_.push_back(Block{std::move(*memory)});
    }
    // Taken after push_back, which may move the blocks and leave an earlier reference dangling.
    Block& block = blocks_.back();
    size_t taken = std::min(bytes.size(), block.memory.size() - block.used);
    std::memcpy(block.memory.data() + block.used, bytes.data(), taken);
    block.used += taken;
    bytes = bytes.subspan(taken);
    size_ += taken;
  }
}

// The spans point into the blocks and own nothing, so the build must outlive them.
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

std::string UpdateBuild::digest_hex() const { return to_hex(digest_.peek()); }

}  // namespace quorvane
