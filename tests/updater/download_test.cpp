#include "updater/download.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "tests/support/test_http_server.hpp"
#include "updater/signature.hpp"

namespace quorvane {
namespace {

using testing::TestHttpServer;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    UpdateContextOptions options;
    options.verifying_key_hex = to_hex(public_key_);
    options.out = &out_;
    options.err = &err_;
    context_ = UpdateContext::create("2.0.0", HttpClient(), std::move(options));
  }

  UpdateMetadata offer_for(const std::string& build, const std::string& url,
                           const std::string& version = "2.1.0") {
    UpdateMetadata offer;
    offer.version_available = version;
    offer.download_url = url;
    offer.sha256 = sha256_hex(build);
    uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const uint8_t*>(offer.sha256.data()),
                         offer.sha256.size(), secret_key_);
    offer.signature_hex = to_hex(signature);
    return offer;
  }

  uint8_t public_key_[crypto_sign_PUBLICKEYBYTES];
  uint8_t secret_key_[crypto_sign_SECRETKEYBYTES];
  std::ostringstream out_;
  std::ostringstream err_;
  std::shared_ptr<UpdateContext> context_;
  TestHttpServer server_;
};

TEST_F(DownloadTest, ReturnsTheBuildInOrderAcrossManyChunks) {
  std::string build;
  for (int i = 0; build.size() < 3'500'000; ++i)
    build += std::to_string(i) + ",";
  server_.route("/build", {.body = build, .chunked = true});
  UpdateMetadata offer = offer_for(build, server_.url("/build"));
  auto downloaded = download_and_verify(*context_, offer);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message();
  EXPECT_EQ(downloaded->size(), build.size());
  EXPECT_TRUE(downloaded->to_string() == build);
  EXPECT_EQ(out_.str(),
            "[OTA UPDATER] Securely downloading update binary v2.1.0 from " +
                offer.download_url +
                "\n[OTA UPDATER] SHA-256 integrity verified successfully for "
                "v2.1.0 (" +
                std::to_string(build.size()) + " bytes)\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DownloadTest, RecordsEveryOfferedVersionWhateverTheOutcome) {
  server_.route("/build", {.body = "build"});
  struct Case {
    std::string version;
    std::string url;
    bool succeeds;
  };
  const Case cases[] = {
      {"1.9.9", server_.url("/build"), false},           // not newer
      {"2.0.0", server_.url("/build"), false},           // not newer
      {"2.0.1", "http://updates.invalid/build", false},  // insecure
      {"2.0.2", server_.url("/missing"), false},         // 404
      {"2.0.3", server_.url("/build"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto downloaded =
        download_and_verify(*context_, offer_for("build", c.url, c.version));
    EXPECT_EQ(downloaded.has_value(), c.succeeds);
    EXPECT_TRUE(context_->attempted_versions.contains(c.version));
  }
  EXPECT_EQ(context_->attempted_versions.snapshot().size(), 5u);
}

TEST_F(DownloadTest, VerificationFailureCarriesTheReasonAsItsCause) {
  server_.route("/build", {.body = "build"});
  struct Case {
    std::string signature;
    std::string cause;
  };
  UpdateMetadata good = offer_for("build", server_.url("/build"));
  const Case cases[] = {
      {*good.signature_hex + "00",
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {good.signature_hex->substr(0, 126),
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {"xy", "Invalid signature hex: Invalid character 'x' at position 0"},
      {std::string(128, '0'),
       "Ed25519 cryptographic signature mismatch: the signature does not "
       "verify under this key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    UpdateMetadata offer = good;
    offer.signature_hex = c.signature;
    auto downloaded = download_and_verify(*context_, offer);
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error().message(),
              "[OTA SECURITY] Ed25519 signature verification FAILED — binary "
              "rejected and discarded. Possible supply-chain tampering "
              "detected.");
    ASSERT_NE(downloaded.error().cause(), nullptr);
    EXPECT_EQ(downloaded.error().cause()->message(), c.cause);
  }
}

}  // namespace
}  // namespace quorvane
