/*
 * Runs download_and_verify() against a local HTTP server and checks what it returns, what it
 * prints and how many requests it makes. The fixture holds a signing key, a server, two string
 * streams and an update context that trusts the key; offer_for() derives a correctly signed offer
 * from a build, and the tests vary the build, address, version or signature. The context remembers
 * the versions it was offered, so cases that share it need different version numbers, and cases
 * that repeat a version need a fresh context.
 */
#include "updater/download.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/build_version.hpp"
#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_http_server.hpp"
#include "tests/support/test_release.hpp"

namespace quorvane {
namespace {

using testing::TestHttpServer;
using testing::version_marker;

// A build of `version`: some bytes and the marker that names it.
std::string build_of(const std::string& version,
                     const std::string& body = "build") {
  // Bytes stand on both sides of the marker, so it has to be found inside the build, not at its
  // start or end.
  return body + version_marker(version) + "end";
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before new_context() makes the HttpClient, in both spellings, so that a proxy configured
    // on the machine running the tests does not come between client and server.
    testing::set_environment("no_proxy", "127.0.0.1,localhost");
    testing::set_environment("NO_PROXY", "127.0.0.1,localhost");
    context_ = new_context();
  }

  // A context running 2.0.0 that trusts the test's key and prints here.
  std::shared_ptr<UpdateContext> new_context() {
    UpdateContextOptions options;
    options.verifying_key_hex = key_.public_key_hex();
    // The context gets plain pointers to the fixture's streams, so out_ and err_ must outlive it.
    // They are declared before context_, which is therefore destroyed first.
    options.out = &out_;
    options.err = &err_;
    return UpdateContext::create("2.0.0", HttpClient(), std::move(options))
        .value();
  }

  UpdateMetadata offer_for(const std::string& build, const std::string& url,
                           const std::string& version = "2.1.0") {
    UpdateMetadata offer;
    offer.version_available = version;
    offer.download_url = url;
    offer.sha256 = sha256_hex(build);
    // The signature covers the hex text of the digest, not the bytes of the build. It does not
    // cover the version or the address either, so tests can change those and keep a valid
    // signature.
    offer.signature_hex = key_.sign(offer.sha256);
    return offer;
  }

  testing::TestReleaseKey key_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::shared_ptr<UpdateContext> context_;
  TestHttpServer server_;
};

TEST_F(DownloadTest, ReturnsTheBuildInOrderAcrossManyChunks) {
  std::string body;
  // Running numbers ("0,1,2,") make the content depend on its position, so a lost, repeated or
  // swapped chunk changes the result. The loop stops after 515872, at 3,500,001 bytes.
  for (int i = 0; body.size() < 3'500'000; ++i) body += std::to_string(i) + ",";
  const std::string build = build_of("2.1.0", body);
  server_.route("/build", {.body = build, .chunked = true});
  UpdateMetadata offer = offer_for(build, server_.url("/build"));
  auto downloaded = download_and_verify(*context_, offer);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message();
  EXPECT_EQ(downloaded->size(), build.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte strings on a
  // mismatch.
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
  struct Case {
    std::string version;
    std::string url;
    bool succeeds;
  };
  // The cases end at different stages: the version comparison, the address check, the server's
  // answer, and success. The version must be recorded at each of them, so recording cannot wait
  // for a finished download.
  const Case cases[] = {
      {"1.9.9", server_.url("/build"), false},           // not newer
      {"2.0.0", server_.url("/build"), false},           // not newer
      {"2.0.1", "http://updates.invalid/build", false},  // insecure
      {"2.0.2", server_.url("/missing"), false},         // 404
      {"2.0.3", server_.url("/build"), true},
  };
  server_.route("/build", {.body = build_of("2.0.3")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto downloaded = download_and_verify(
        *context_, offer_for(build_of("2.0.3"), c.url, c.version));
    EXPECT_EQ(downloaded.has_value(), c.succeeds);
    EXPECT_TRUE(context_->attempted_versions.contains(c.version));
  }
  // The five cases share context_, so the set holds exactly the five offered versions and nothing
  // besides.
  EXPECT_EQ(context_->attempted_versions.snapshot().size(), 5u);
}

TEST_F(DownloadTest, NeverDownloadsAVersionAttemptedBefore) {
  const std::string build = build_of("2.1.0");
  server_.route("/build", {.body = build});
  // The first attempt fails at the server; the same release, however it is
  // spelled, is not fetched again.
  ASSERT_FALSE(download_and_verify(*context_,
                                   offer_for(build, server_.url("/missing"))));
  // A leading "v" and trailing zero parts do not make a different release, so the three spellings
  // match the recorded 2.1.0. They are newer than the running 2.0.0, so the refusal comes from the
  // record and not from the comparison.
  for (const std::string version : {"2.1.0", "v2.1", "2.1.0.0"}) {
    SCOPED_TRACE(version);
    auto downloaded = download_and_verify(
        *context_, offer_for(build, server_.url("/build"), version));
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error().message(),
              "Available version '" + version +
                  "' was attempted before and is not downloaded again");
  }
  // The one request is the failed one for /missing; the three later offers are refused before the
  // server is asked.
  EXPECT_EQ(server_.requests(), 1);
}

TEST_F(DownloadTest, ComparesWithTheVersionInstalledByNow) {
  const std::string build = build_of("2.1.0");
  server_.route("/build", {.body = build});
  // The offered 2.1.0 is newer than the 2.0.0 the context was created with but older than 2.2.0,
  // so the refusal shows that the comparison uses the updated value.
  context_->set_installed_version("2.2.0");
  auto downloaded =
      download_and_verify(*context_, offer_for(build, server_.url("/build")));
  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error().message(),
            "Available version '2.1.0' is not newer than current '2.2.0'");
  EXPECT_EQ(server_.requests(), 0);
}

TEST_F(DownloadTest, TheBuildMustBeTheOfferedVersionOfThisProgramAndSystem) {
  const std::string refused = "[OTA SECURITY] Update v2.1.0 rejected — ";
  struct Case {
    std::string name;
    std::string build;
    std::string message;  // empty when the build is accepted
  };
  // Digest and signature fit each build here, so the marker alone decides. The unterminated case
  // keeps 24 characters, the NUL and the 23 of "quorvane-build-version:", and then adds digits
  // with no closing NUL. The version-alone literal needs its explicit length of 30, since a string
  // made from the bare literal would end at the leading NUL.
  const Case cases[] = {
      {"marked as offered", build_of("2.1.0"), ""},
      {"marked as another version", build_of("1.2.5"),
       refused + "the build's version marker says v1.2.5. Relabelled binary "
                 "discarded."},
      {"marked as a longer version", build_of("2.1.0.1"),
       refused + "the build's version marker says v2.1.0.1. Relabelled "
                 "binary discarded."},
      {"not marked", "a build without a marker",
       refused + "the build carries no version marker. Unmarked binary "
                 "discarded."},
      {"marked twice", build_of("2.1.0") + version_marker("2.1.0"),
       refused + "the build carries 2 version markers. Ambiguous binary "
                 "discarded."},
      {"marker without its end",
       "x" + version_marker("2.1.0").substr(0, 24) + std::string(80, '2'),
       refused + "the build's version marker is not terminated. Malformed "
                 "binary discarded."},
      {"another program's build",
       "x" + version_marker("2.1.0", "self_update_example") + "y",
       refused + "the build is self_update_example, not " +
           std::string(build_program()) + ". Foreign binary discarded."},
      {"a build for another system",
       "x" + version_marker("2.1.0", build_program(), "plan9-mips") + "y",
       refused + "the build is for plan9-mips, not " +
           std::string(build_target()) + ". Foreign binary discarded."},
      {"a marker of the version alone",
       "x" + std::string("\0quorvane-build-version:2.1.0\0", 30) + "y",
       refused + "the build's version marker names no program and system. "
                 "Unmarked binary discarded."},
      {"marker word without the NUL before it",
       "xquorvane-build-version:2.1.0" + std::string(1, '\0'),
       refused + "the build carries no version marker. Unmarked binary "
                 "discarded."},
  };
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same offered version every time, on a context of its own.
    const std::string path = "/build" + std::to_string(version++);
    server_.route(path, {.body = c.build});
    // A shared context would refuse 2.1.0 as already attempted from the second case on.
    auto downloaded = download_and_verify(
        *new_context(), offer_for(c.build, server_.url(path)));
    if (c.message.empty()) {
      EXPECT_TRUE(downloaded.has_value());
    } else {
      ASSERT_FALSE(downloaded.has_value());
      EXPECT_EQ(downloaded.error().message(), c.message);
    }
  }
}

TEST_F(DownloadTest, VerificationFailureCarriesTheReasonAsItsCause) {
  server_.route("/build", {.body = "build"});
  struct Case {
    std::string signature;
    std::string cause;
  };
  UpdateMetadata good = offer_for("build", server_.url("/build"));
  // A valid signature is 128 hex digits, or 64 bytes. The first two cases decode to 65 and 63
  // bytes, the third fails at decoding, and the last is well formed and reaches the verification
  // itself. The body "build" has no version marker, so these messages also show that the signature
  // is checked before the marker.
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
  int version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    UpdateMetadata offer = good;
    // Versions 2.1.1 to 2.1.4 keep the shared context from refusing a case as attempted before.
    offer.version_available = "2.1." + std::to_string(version++);
    offer.signature_hex = c.signature;
    auto downloaded = download_and_verify(*context_, offer);
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error().message(),
              "[OTA SECURITY] Ed25519 signature verification FAILED — binary "
              "rejected and discarded. Possible supply-chain tampering "
              "detected.");
    // The outer message is the same for the four cases; the cause tells them apart. The assertion
    // stops the test before a null cause is dereferenced.
    ASSERT_NE(downloaded.error().cause(), nullptr);
    EXPECT_EQ(downloaded.error().cause()->message(), c.cause);
  }
}

}  // namespace
}  // namespace quorvane
