// The updater end to end: self_update_example, copied into a folder of its
// own, is handed offers served by real HTTP and HTTPS servers on 127.0.0.1
// and updates itself; afterwards the file at its path must run.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "common/sha256.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/test_http_server.hpp"
#include "updater/download.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestResponse;
using testing::write_file;

constexpr const char* NAME = "self_update_example";

const testing::TestCertificates& certificates() {
  static const testing::TestCertificates made =
      testing::make_test_certificates();
  return made;
}

struct Offer {
  std::string version = "1.0.1";
  std::string url;
  std::string sha256;
  std::optional<std::string> signature_hex;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers are local; a proxy from the surroundings must not be used.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    executable_ = install_.path() / NAME;
    fs::copy_file(SELF_UPDATE_EXAMPLE, executable_);
    fs::permissions(executable_, fs::perms(0755));
    original_ = read_file(executable_);
    ASSERT_FALSE(original_.empty());
  }

  std::string key_hex() const {
    return to_hex(std::span<const uint8_t>(public_key_, sizeof public_key_));
  }

  // A signature of `text` by the test's own release key.
  std::string sign(const std::string& text) const {
    uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const uint8_t*>(text.data()),
                         text.size(), secret_key_);
    return to_hex(std::span<const uint8_t>(signature, sizeof signature));
  }

  // A build that still runs: the example with a marker appended.
  std::string new_build(const std::string& marker) const {
    return original_ + "\n" + marker + "\n";
  }

  // A signed offer for `build` fetched from `url`.
  Offer signed_offer(const std::string& build, const std::string& url) const {
    Offer offer;
    offer.url = url;
    offer.sha256 = sha256_hex(build);
    offer.signature_hex = sign(offer.sha256);
    return offer;
  }

  fs::path write_offer(const Offer& offer,
                       const std::string& name = "offer.json") {
    nlohmann::json json = {{"version_available", offer.version},
                           {"download_url", offer.url},
                           {"sha256", offer.sha256},
                           {"mandatory", false}};
    if (offer.signature_hex) json["signature_hex"] = *offer.signature_hex;
    fs::path path = work_.path() / name;
    write_file(path, json.dump());
    return path;
  }

  ProcessResult run_update(const std::vector<fs::path>& offers,
                           std::vector<std::string> extra = {},
                           const fs::path& program = {}) {
    std::vector<std::string> args;
    for (const auto& offer : offers) {
      args.emplace_back("--offer");
      args.push_back(offer.string());
    }
    args.insert(args.end(), {"--current-version", "1.0.0", "--verifying-key",
                             key_hex(), "--low-speed-time", "2"});
    args.insert(args.end(), extra.begin(), extra.end());
    testing::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    return testing::run_process(program.empty() ? executable_ : program, args,
                                options);
  }

  ProcessResult run_update(const Offer& offer,
                           std::vector<std::string> extra = {}) {
    return run_update(std::vector<fs::path>{write_offer(offer)},
                      std::move(extra));
  }

  std::vector<std::string> with_ca() {
    fs::path ca = work_.path() / "ca.pem";
    write_file(ca, certificates().ca_pem);
    return {"--ca-file", ca.string()};
  }

  std::string downloading_line(const Offer& offer) const {
    return "[OTA UPDATER] Securely downloading update binary v" +
           offer.version + " from " + offer.url + "\n";
  }

  std::string verified_line(const Offer& offer, uint64_t size) const {
    return "[OTA UPDATER] SHA-256 integrity verified successfully for v" +
           offer.version + " (" + std::to_string(size) + " bytes)\n";
  }

  std::string swapped_line() const {
    return "[OTA UPDATER] Atomic binary swap successful. Updated binary in "
           "place: " +
           executable_.string() + "\n";
  }

  std::string download_failed(const std::string& message) const {
    return "[OTA UPDATER] Background download failed: " + message + "\n";
  }

  std::set<std::string> installed_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The file at `path` is a build that starts and answers.
  void expect_runs(const fs::path& path) const {
    ProcessResult help = testing::run_process(path, {"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("--offer"), std::string::npos);
  }

  // After a failure: the same bytes at the same path, still running, and no
  // backup or staging file beside it.
  void expect_untouched() const {
    EXPECT_TRUE(read_file(executable_) == original_)
        << "the executable changed";
    EXPECT_EQ(installed_names(), (std::set<std::string>{NAME}));
    expect_runs(executable_);
  }

  void expect_updated_to(const std::string& build) const {
    EXPECT_TRUE(read_file(executable_) == build)
        << "the new build is not in place";
    EXPECT_TRUE(read_file(install_.path() / (std::string(NAME) + ".old")) ==
                original_)
        << "the backup is not the previous build";
    EXPECT_EQ(installed_names(),
              (std::set<std::string>{NAME, std::string(NAME) + ".old"}));
    EXPECT_EQ(fs::status(executable_).permissions(), fs::perms(0755));
    expect_runs(executable_);
  }

  // A whole successful update of `offer`, serving `build`.
  void expect_swapped(const ProcessResult& result, const Offer& offer,
                      const std::string& build) const {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, downloading_line(offer) +
                              verified_line(offer, build.size()) +
                              swapped_line());
    expect_updated_to(build);
  }

  uint8_t public_key_[crypto_sign_PUBLICKEYBYTES];
  uint8_t secret_key_[crypto_sign_SECRETKEYBYTES];
  TempDir install_;
  TempDir work_;
  fs::path executable_;
  std::string original_;
};

TEST_F(SelfUpdateTest, UpdatesItselfOverHttp) {
  TestHttpServer server;
  std::string build = new_build("http");
  server.route("/build", {.body = build});
  Offer offer = signed_offer(build, server.url("/build"));
  ProcessResult result = run_update(offer);
  expect_swapped(result, offer, build);
}

TEST_F(SelfUpdateTest, UpdatesItselfOverHttps) {
  TestHttpServer server(TestHttpServer::Tls{certificates().loopback_cert_pem,
                                            certificates().server_key_pem});
  std::string build = new_build("https");
  server.route("/build", {.body = build, .chunked = true});
  Offer offer = signed_offer(build, server.url("/build"));
  ProcessResult result = run_update(offer, with_ca());
  expect_swapped(result, offer, build);
}

TEST_F(SelfUpdateTest, FollowsARedirectToHttps) {
  TestHttpServer secure(TestHttpServer::Tls{certificates().loopback_cert_pem,
                                            certificates().server_key_pem});
  TestHttpServer plain;
  std::string build = new_build("redirected");
  secure.route("/build", {.body = build});
  plain.route(
      "/build",
      {.status = 302, .extra_headers = {"Location: " + secure.url("/build")}});
  Offer offer = signed_offer(build, plain.url("/build"));
  ProcessResult result = run_update(offer, with_ca());
  EXPECT_EQ(result.err, "");
  expect_updated_to(build);
}

TEST_F(SelfUpdateTest, SecondUpdateReplacesTheFirstBackup) {
  TestHttpServer server;
  std::string first = new_build("first");
  std::string second = new_build("second");
  server.route("/first", {.body = first});
  server.route("/second", {.body = second});
  ASSERT_EQ(run_update(signed_offer(first, server.url("/first"))).exit_code, 0);

  // The updated program updates itself again.
  Offer offer = signed_offer(second, server.url("/second"));
  offer.version = "1.0.2";
  ProcessResult result = run_update(offer);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(executable_) == second);
  EXPECT_TRUE(read_file(install_.path() / (std::string(NAME) + ".old")) ==
              first);
  EXPECT_EQ(installed_names(),
            (std::set<std::string>{NAME, std::string(NAME) + ".old"}));
  expect_runs(executable_);
}

TEST_F(SelfUpdateTest, TwoUpdatesInOneProcessBothTargetTheProgramsPath) {
  TestHttpServer server;
  std::string first = new_build("first");
  std::string second = new_build("second");
  server.route("/first", {.body = first});
  server.route("/second", {.body = second});
  Offer offer_one = signed_offer(first, server.url("/first"));
  Offer offer_two = signed_offer(second, server.url("/second"));
  offer_two.version = "1.0.2";
  ProcessResult result = run_update(std::vector<fs::path>{
      write_offer(offer_one, "one.json"), write_offer(offer_two, "two.json")});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, downloading_line(offer_one) +
                            verified_line(offer_one, first.size()) +
                            swapped_line() + downloading_line(offer_two) +
                            verified_line(offer_two, second.size()) +
                            swapped_line());
  EXPECT_TRUE(read_file(executable_) == second);
  EXPECT_TRUE(read_file(install_.path() / (std::string(NAME) + ".old")) ==
              first);
  EXPECT_EQ(installed_names(),
            (std::set<std::string>{NAME, std::string(NAME) + ".old"}));
}

TEST_F(SelfUpdateTest, RefusedBeforeAnyRequest) {
  TestHttpServer server;
  std::string build = new_build("unwanted");
  server.route("/build", {.body = build});
  struct Case {
    std::string version;
    std::string url;
    std::string message;
  };
  std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"1.0.0", server.url("/build"),
       "Available version '1.0.0' is not newer than current '1.0.0'"},
      {"v0.9.9", server.url("/build"),
       "Available version 'v0.9.9' is not newer than current '1.0.0'"},
      {"1.0.1", "http://localhost:" + port + "@127.0.0.1:" + port + "/build",
       "Insecure download URL rejected. OTA updates must be downloaded over "
       "HTTPS: http://localhost:" +
           port + "@127.0.0.1:" + port + "/build"},
      {"1.0.1", "HTTPS://127.0.0.1:" + port + "/build",
       "Insecure download URL rejected. OTA updates must be downloaded over "
       "HTTPS: HTTPS://127.0.0.1:" +
           port + "/build"},
      {"1.0.1", "http://updates.invalid/build",
       "Insecure download URL rejected. OTA updates must be downloaded over "
       "HTTPS: http://updates.invalid/build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.url);
    Offer offer = signed_offer(build, c.url);
    offer.version = c.version;
    ProcessResult result = run_update(offer);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, download_failed(c.message));
    expect_untouched();
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(SelfUpdateTest, RefusedByTheServerOrTheTransport) {
  TestHttpServer plain;
  TestHttpServer trusted(TestHttpServer::Tls{certificates().loopback_cert_pem,
                                             certificates().server_key_pem});
  TestHttpServer other_host(TestHttpServer::Tls{
      certificates().other_host_cert_pem, certificates().server_key_pem});
  std::string build = new_build("refused");
  plain.route("/build", {.body = build});
  plain.route("/500", {.status = 500, .body = "it broke"});
  plain.route("/418", {.status = 418, .body = ""});
  plain.route("/599", {.status = 599});
  plain.route(
      "/to-http",
      {.status = 301, .extra_headers = {"Location: " + plain.url("/build")}});
  trusted.route("/build", {.body = build});
  trusted.route(
      "/to-http",
      {.status = 302, .extra_headers = {"Location: " + plain.url("/build")}});
  other_host.route("/build", {.body = build});
  const std::string not_sent = "Failed to send update download request";
  const std::string read_error = "Error reading response chunk";

  TestResponse over_cap{.body = build,
                        .stated_length = MAX_UPDATE_BYTES + 1,
                        .stall_after_headers = true};
  plain.route("/over-cap", over_cap);
  plain.route("/cut", {.body = build, .cut_after = build.size() / 2});
  plain.route("/cut-chunked",
              {.body = build, .chunked = true, .cut_after = build.size() / 2});
  plain.route("/stall", {.body = build, .stall_after_headers = true});

  struct Case {
    std::string url;
    std::vector<std::string> extra;
    std::string message;
  };
  std::vector<std::string> ca = with_ca();
  const Case cases[] = {
      {plain.url("/missing"),
       {},
       "Update server returned HTTP error: 404 Not Found"},
      {plain.url("/500"),
       {},
       "Update server returned HTTP error: 500 Internal Server Error"},
      {plain.url("/418"),
       {},
       "Update server returned HTTP error: 418 I'm a teapot"},
      {plain.url("/599"), {}, "Update server returned HTTP error: 599"},
      {plain.url("/to-http"), {}, not_sent},     // redirects only to https
      {trusted.url("/to-http"), ca, not_sent},   // not even from https
      {trusted.url("/build"), {}, not_sent},     // authority not trusted
      {other_host.url("/build"), ca, not_sent},  // certificate for another host
      {"http://127.0.0.1:1/build", {}, not_sent},  // nobody listening
      {"https://127.0.0.1:" + std::to_string(plain.port()) + "/build", ca,
       not_sent},  // not TLS at all
      {plain.url("/over-cap"),
       {},
       "Update payload exceeds maximum allowed limit (150 MB)"},
      {plain.url("/cut"), {}, read_error},
      {plain.url("/cut-chunked"), {}, read_error},
      {plain.url("/stall"), {}, read_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Offer offer = signed_offer(build, c.url);
    ProcessResult result = run_update(offer, c.extra);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, downloading_line(offer));
    EXPECT_EQ(result.err, download_failed(c.message));
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, AcceptsExactlyTheSizeCapAndNotOneByteMore) {
  TestHttpServer server;
  uint64_t padding = MAX_UPDATE_BYTES - original_.size();
  server.route("/at-cap",
               {.body = original_, .zero_padding = padding, .chunked = true});
  server.route(
      "/over-cap",
      {.body = original_, .zero_padding = padding + 1, .chunked = true});
  Sha256 digest;
  digest.update(original_);
  std::string zeros(1 << 20, '\0');
  for (uint64_t left = padding; left > 0;) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    digest.update(std::string_view(zeros.data(), take));
    left -= take;
  }
  std::string at_cap_digest = to_hex(digest.finish());

  Offer over;
  over.url = server.url("/over-cap");
  over.sha256 = at_cap_digest;
  over.signature_hex = sign(over.sha256);
  ProcessResult refused = run_update(over);
  EXPECT_EQ(refused.out, downloading_line(over));
  EXPECT_EQ(refused.err,
            download_failed("Update binary download exceeded 150 MB safety "
                            "threshold. Download aborted."));
  expect_untouched();

  Offer at = over;
  at.url = server.url("/at-cap");
  ProcessResult accepted = run_update(at);
  EXPECT_EQ(accepted.err, "");
  EXPECT_EQ(accepted.out, downloading_line(at) +
                              verified_line(at, MAX_UPDATE_BYTES) +
                              swapped_line());
  EXPECT_EQ(fs::file_size(executable_), MAX_UPDATE_BYTES);
  expect_runs(executable_);
}

TEST_F(SelfUpdateTest, RefusesBuildsThatAreNotProven) {
  TestHttpServer server;
  std::string build = new_build("unproven");
  server.route("/build", {.body = build});
  const std::string digest = sha256_hex(build);
  const std::string wrong_digest = sha256_hex(build + "x");
  const std::string signature = sign(digest);
  const std::string verification_failed =
      "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected "
      "and discarded. Possible supply-chain tampering detected.";

  struct Case {
    std::string name;
    std::string sha256;
    std::optional<std::string> signature;
    std::string message;
    bool downloaded_and_verified = false;
  };
  std::string upper_digest = digest;
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(c));
  const Case cases[] = {
      {"digest of other bytes", wrong_digest, sign(wrong_digest),
       "Cryptographic integrity mismatch! Expected SHA-256: " + wrong_digest +
           ", Computed: " + digest},
      {"digest cut short", digest.substr(0, 63), sign(digest.substr(0, 63)),
       "Cryptographic integrity mismatch! Expected SHA-256: " +
           digest.substr(0, 63) + ", Computed: " + digest},
      {"no signature", digest, std::nullopt,
       "[OTA SECURITY] CRITICAL: Update v1.0.1 rejected — Ed25519 signature "
       "absent. All OTA binaries MUST carry a server-signed Ed25519 signature. "
       "Unsigned binary discarded."},
      {"63-byte signature", digest, signature.substr(0, 126),
       verification_failed},
      {"65-byte signature", digest, signature + "00", verification_failed},
      {"non-hex signature", digest, signature.substr(0, 127) + "g",
       verification_failed},
      {"empty signature", digest, "", verification_failed},
      {"signature by another key", digest,
       [&] {
         uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
         crypto_sign_keypair(pk, sk);
         uint8_t other[crypto_sign_BYTES];
         crypto_sign_detached(other, nullptr,
                              reinterpret_cast<const uint8_t*>(digest.data()),
                              digest.size(), sk);
         return to_hex(std::span<const uint8_t>(other, sizeof other));
       }(),
       verification_failed},
      {"signature over the build, not the digest text", digest, sign(build),
       verification_failed},
      // Signed in lower case, offered in upper case: the text signed differs.
      {"signature over another case", upper_digest, signature,
       verification_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offer offer;
    offer.url = server.url("/build");
    offer.sha256 = c.sha256;
    offer.signature_hex = c.signature;
    ProcessResult result = run_update(offer);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, downloading_line(offer));
    EXPECT_EQ(result.err, download_failed(c.message));
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, AcceptsADigestInUpperCase) {
  TestHttpServer server;
  std::string build = new_build("upper");
  server.route("/build", {.body = build});
  Offer offer;
  offer.url = server.url("/build");
  offer.sha256 = sha256_hex(build);
  for (char& c : offer.sha256) c = static_cast<char>(std::toupper(c));
  offer.signature_hex = sign(offer.sha256);
  ProcessResult result = run_update(offer);
  expect_swapped(result, offer, build);
}

TEST_F(SelfUpdateTest, DigestWithATrailingBlankStopsAtTheSwap) {
  TestHttpServer server;
  std::string build = new_build("blank");
  server.route("/build", {.body = build});
  Offer offer;
  offer.url = server.url("/build");
  offer.sha256 = sha256_hex(build) + " ";
  offer.signature_hex = sign(offer.sha256);  // the signer signed that text
  ProcessResult result = run_update(offer);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            downloading_line(offer) + verified_line(offer, build.size()));
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Failed to apply binary swap: Binary swap aborted: "
            "SHA-256 digest mismatch. Expected: " +
                offer.sha256 + ", Got: " + sha256_hex(build) + "\n");
  expect_untouched();
}

TEST_F(SelfUpdateTest, ReadOnlyFolderLeavesTheExecutable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TestHttpServer server;
  std::string build = new_build("read-only");
  server.route("/build", {.body = build});
  Offer offer = signed_offer(build, server.url("/build"));
  fs::permissions(install_.path(), fs::perms(0555));
  ProcessResult result = run_update(offer);
  fs::permissions(install_.path(), fs::perms(0755));
  EXPECT_EQ(result.out,
            downloading_line(offer) + verified_line(offer, build.size()));
  EXPECT_EQ(result.err,
            "[OTA UPDATER] Failed to apply binary swap: Failed to write new "
            "binary to staging path\n");
  expect_untouched();
}

// A small file system of its own for the executable; unmounted on the way
// out, whatever happens.
class ScratchMount {
 public:
  ScratchMount(const fs::path& where, uint64_t bytes) : where_(where) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.c_str()) == 0;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  bool make_read_only() const {
    return ::mount(nullptr, where_.c_str(), nullptr,
                   MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(SelfUpdateTest, FullOrReadOnlyFileSystemLeavesTheExecutable) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a file system needs root";
  }
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    TempDir mount_point;
    // Room for the executable and a few pages, not for a second copy of it.
    const uint64_t room = (original_.size() / 4096 + 4) * 4096;
    ScratchMount scratch(mount_point.path(), room);
    if (!scratch.mounted()) {
      GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    const fs::path program = mount_point.path() / NAME;
    fs::copy_file(executable_, program);
    if (read_only) {
      ASSERT_TRUE(scratch.make_read_only());
    }

    TestHttpServer server;
    const std::string build = new_build("no room");
    server.route("/build", {.body = build});
    const Offer offer = signed_offer(build, server.url("/build"));
    const ProcessResult result =
        run_update(std::vector<fs::path>{write_offer(offer)}, {}, program);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              downloading_line(offer) + verified_line(offer, build.size()));
    EXPECT_EQ(result.err,
              "[OTA UPDATER] Failed to apply binary swap: Failed to write new "
              "binary to staging path\n");
    EXPECT_TRUE(read_file(program) == original_) << "the executable changed";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(mount_point.path())) {
      if (entry.path().filename().string().starts_with(".update_new_")) {
        continue;  // a partly written staging file may remain
      }
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{NAME}));
    expect_runs(program);
  }
}

TEST_F(SelfUpdateTest, MalformedOfferFileIsAnError) {
  fs::path offer = work_.path() / "offer.json";
  write_file(offer, R"({"version_available": "1.0.1"})");
  ProcessResult result = run_update(std::vector<fs::path>{offer});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Update offer lacks the field 'download_url'\n");
  expect_untouched();
}

}  // namespace
}  // namespace quorvane
