#include "updater/update_build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "common/sha256.hpp"

namespace quorvane {
namespace {

TEST(UpdateBuildTest, DigestCoversExactlyTheBytesHeld) {
  // Chunks of awkward sizes cross the build's internal block boundaries.
  std::string bytes;
  for (size_t i = 0; bytes.size() < (20u << 20); ++i) {
    bytes.append(1 + (i * 7919) % 300000, static_cast<char>('a' + i % 26));
  }
  UpdateBuild build;
  EXPECT_EQ(build.digest_hex(), sha256_hex(std::string_view()));
  size_t offset = 0;
  for (size_t i = 0; offset < bytes.size(); ++i) {
    const size_t length =
        std::min(bytes.size() - offset, size_t{1} + (i * 104729) % (3u << 20));
    build.append(std::span(
        reinterpret_cast<const uint8_t*>(bytes.data()) + offset, length));
    offset += length;
    if (i == 3) {
      // Reading the digest midway must not change what it covers later.
      EXPECT_EQ(build.digest_hex(), sha256_hex(bytes.substr(0, offset)));
    }
  }
  EXPECT_EQ(build.size(), bytes.size());
  EXPECT_TRUE(build.to_string() == bytes);
  EXPECT_EQ(build.digest_hex(), sha256_hex(bytes));

  UpdateBuild moved = std::move(build);
  EXPECT_EQ(moved.digest_hex(), sha256_hex(bytes));
}

}  // namespace
}  // namespace quorvane
