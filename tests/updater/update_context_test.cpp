/*
 * Checks how an UpdateContext is created and what it keeps afterwards. create takes a version, an
 * HTTP client and optional settings, and returns an error instead of a context when the verifying
 * key is unusable. The remaining tests cover the state held later: the installed version, the set
 * of attempted versions, and the two output streams, whose text is escaped before it is written.
 */
#include "updater/update_context.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "updater/signature.hpp"

namespace quorvane {
namespace {

TEST(UpdateContextTest, DefaultsToTheReleaseKey) {
  auto context = UpdateContext::create("1.0.0", HttpClient());
  ASSERT_TRUE(context.has_value()) << context.error().message();
  EXPECT_EQ((*context)->verifying_key_hex, RELEASE_VERIFYING_KEY_HEX);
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

TEST(UpdateContextTest, RefusesAnUnusableVerifyingKeyAtOnce) {
  struct Case {
    std::string key;
    std::string reason;
  };
  // 63 zeros and an 'x' make 64 characters, an even number, so the bad character is reported and
  // not an odd digit count.
  const Case cases[] = {
      {"", "Invalid Ed25519 public key length (must be 32 bytes)"},
      {"00", "Invalid Ed25519 public key length (must be 32 bytes)"},
      {std::string(RELEASE_VERIFYING_KEY_HEX) + "00",
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {std::string(63, '0') + "x",
       "Invalid public key hex: Invalid character 'x' at position 63"},
      {std::string(64, '0'),
       "Invalid Ed25519 verifying key point: not a canonical point of the "
       "main subgroup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    UpdateContextOptions options;
    options.verifying_key_hex = c.key;
    auto context =
        UpdateContext::create("1.0.0", HttpClient(), std::move(options));
    ASSERT_FALSE(context.has_value());
    // create puts its own prefix before the same reason texts that verify_ed25519 gives.
    EXPECT_EQ(context.error().message(),
              "Invalid release verifying key: " + c.reason);
  }
}

TEST(UpdateContextTest, TracksTheInstalledVersion) {
  auto context = UpdateContext::create("1.2.0", HttpClient());
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ((*context)->installed_version(), "1.2.0");
  (*context)->set_installed_version("1.4.0");
  EXPECT_EQ((*context)->installed_version(), "1.4.0");
  // current_version keeps the value passed to create; only installed_version() follows the update.
  EXPECT_EQ((*context)->current_version, "1.2.0");
}

// insert returns true only for a release not seen in any spelling, yet it stores each new spelling
// even when it returns false. contains compares the exact text, so "v1.3" is found, while "1.3",
// which was never inserted, is not.
TEST(AttemptedVersionsTest, KnowsAReleaseHoweverItIsSpelled) {
  AttemptedVersions attempted;
  EXPECT_TRUE(attempted.insert("1.3.0"));
  EXPECT_FALSE(attempted.insert("1.3.0"));
  EXPECT_FALSE(attempted.insert("v1.3"));
  EXPECT_FALSE(attempted.insert(" 1.3.0.0 "));
  EXPECT_TRUE(attempted.insert("1.3.1"));
  EXPECT_TRUE(attempted.contains("v1.3"));
  EXPECT_FALSE(attempted.contains("1.3"));
  EXPECT_EQ(attempted.snapshot(),
            (std::set<std::string>{" 1.3.0.0 ", "1.3.0", "1.3.1", "v1.3"}));
}

TEST(UpdateContextTest, PrintsLinesWithTheirControlCharactersEscaped) {
  // Declared before the context, which is given their addresses, so they are destroyed after it.
  std::ostringstream out;
  std::ostringstream err;
  UpdateContextOptions options;
  options.out = &out;
  options.err = &err;
  auto context =
      UpdateContext::create("1.0.0", HttpClient(), std::move(options));
  ASSERT_TRUE(context.has_value());
  (*context)->print_line("v9.9.9\n[OTA UPDATER] forged\x1b[2J");
  (*context)->print_error_line("caf\xc3\xa9 \xc2\x9b\xff\\x");
  // The embedded newline comes out as a backslash and an 'n', so the forged text stays on the same
  // line and the only real newline is the final one.
  EXPECT_EQ(out.str(), "v9.9.9\\n[OTA UPDATER] forged\\x1B[2J\n");
  // Valid UTF-8 such as c3 a9 passes through. The control character c2 9b and the stray byte ff
  // are escaped byte by byte, and a plain backslash is not doubled.
  EXPECT_EQ(err.str(), "caf\xc3\xa9 \\xC2\\x9B\\xFF\\x\n");
}

}  // namespace
}  // namespace quorvane
