#include "updater/update_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "updater/signature.hpp"

namespace quorvane {
namespace {

TEST(UpdateContextTest, DefaultsToTheReleaseKey) {
  auto context = UpdateContext::create("1.0.0", HttpClient());
  EXPECT_EQ(context->verifying_key_hex, RELEASE_VERIFYING_KEY_HEX);
  EXPECT_EQ(RELEASE_VERIFYING_KEY_HEX.size(), 64u);
  // The built-in key is a usable Ed25519 key: a wrong signature is refused
  // by the signature check itself, not by the key checks before it.
  auto verified =
      verify_ed25519(RELEASE_VERIFYING_KEY_HEX, {}, std::string(128, '0'));
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().message().rfind(
                "Ed25519 cryptographic signature mismatch", 0),
            0u);
}

}  // namespace
}  // namespace quorvane
