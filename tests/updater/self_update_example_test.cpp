// The updater end to end: self_update_example, copied into a folder of its
// own, is handed offers served by real HTTP and HTTPS servers on 127.0.0.1
// and updates itself; afterwards the file at its path must run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/build_version.hpp"
#include "common/hex.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scratch_volume.hpp"
#include "tests/support/socket.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/test_http_server.hpp"
#include "tests/support/test_release.hpp"
#include "updater/download.hpp"
#include "updater/update_offer.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::ScratchVolume;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestResponse;
using testing::write_file;

// The program's file name on this system (with .exe on Windows).
const std::string NAME =
    platform::path_to_utf8(fs::path(SELF_UPDATE_EXAMPLE).filename());

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

// A build that was still running when an update replaced its backup, left
// beside the program for a later update to remove: Windows cannot delete
// the file of a running program. Never made elsewhere.
bool is_busy_leftover(const std::string& name) {
  return name.starts_with(".update_busy_");
}

const testing::TestCertificates& certificates() {
  // Made on the first call and then shared by the tests of this process. Servers and --ca-file
  // arguments must come from the same set, or the servers' certificates would not chain to the
  // authority handed to the program.
  static const testing::TestCertificates made =
      testing::make_test_certificates();
  return made;
}

// The fields of an offer file as plain text, so that tests can also write values that do not fit
// the build. The default version is newer than the 1.0.0 that run_update() states as current. An
// absent signature_hex leaves the field out of the file, which is a different case from an empty
// one.
struct Offer {
  std::string version = "1.0.1";
  std::string url = {};
  std::string sha256 = {};
  std::optional<std::string> signature_hex = {};
};

// Gives each test its own copy of the program and a signing key. The usual path is signed_offer(),
// then run_update(), which writes the offer and starts the program, then one of the expect_
// methods, which compare the output and the program's folder. Offers and certificates go to work_,
// apart from install_, because expect_installed() lists the program's folder and accepts no extra
// names there.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers are local; a proxy from the surroundings must not be used.
    testing::set_environment("no_proxy", "127.0.0.1,localhost");
    testing::set_environment("NO_PROXY", "127.0.0.1,localhost");
    executable_ = install_.path() / platform::path_from_utf8(NAME);
    // A successful update replaces the file at its path, so the program works on a copy and the
    // built example stays as it is for the other tests.
    fs::copy_file(SELF_UPDATE_EXAMPLE, executable_);
    fs::permissions(executable_, fs::perms(0755));
    // What the system made of that: Windows files keep only a read-only
    // mark.
    permissions_ = fs::status(executable_).permissions() & fs::perms::all;
    // These bytes are the baseline for expect_untouched() and for the backup, and build_for()
    // derives its builds from them. If the file is empty, the fatal failure in SetUp() keeps the
    // test body from running.
    original_ = read_file(executable_);
    ASSERT_FALSE(original_.empty());
  }

  // A build of `version` that still runs: the example with its marker
  // naming `version`, and `tag` appended so that each build differs.
  std::string build_for(const std::string& version,
                        const std::string& tag) const {
    return testing::relabelled(original_, version) + "\n" + tag + "\n";
  }

  // A signed offer of `build` as `version`, fetched from `url`.
  Offer signed_offer(const std::string& build, const std::string& url,
                     const std::string& version = "1.0.1") const {
    Offer offer;
    offer.version = version;
    offer.url = url;
    offer.sha256 = sha256_hex(build);
    // Signs the hex text of the digest, not the build. Version and address are not covered, so a
    // test may change them afterwards and the signature still verifies.
    offer.signature_hex = key_.sign(offer.sha256);
    return offer;
  }

  fs::path write_offer(const Offer& offer,
                       const std::string& name = "offer.json") {
    nlohmann::json json = {{"version_available", offer.version},
                           {"download_url", offer.url},
                           {"sha256", offer.sha256},
                           {"mandatory", false}};
    // Without a signature the key is missing from the JSON altogether; it is not written as null
    // or as an empty text.
    if (offer.signature_hex) json["signature_hex"] = *offer.signature_hex;
    fs::path path = work_.path() / name;
    write_file(path, json.dump());
    return path;
  }

  // Starts the program with the offers in the given order, then the default options, then `extra`.
  // An empty `program` stands for executable_. The stated current version is 1.0.0 whatever build
  // is at the path, so a second run after an update still compares with 1.0.0.
  ProcessResult run_update(const std::vector<fs::path>& offers,
                           std::vector<std::string> extra = {},
                           const fs::path& program = {},
                           const testing::ProcessOptions& options = {}) {
    std::vector<std::string> args;
    for (const auto& offer : offers) {
      args.emplace_back("--offer");
      args.push_back(utf8(offer));
    }
    // The low-speed time of 2 seconds keeps the cases with a stalled server short.
    args.insert(args.end(), {"--current-version", "1.0.0", "--verifying-key",
                             key_.public_key_hex(), "--low-speed-time", "2"});
    // Must come last: tests override a default by repeating its option, and the later value wins.
    // "--verifying-key 00" and "--low-speed-time 30" rely on this.
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::run_process(program.empty() ? executable_ : program, args,
                                options);
  }

  ProcessResult run_update(const Offer& offer,
                           std::vector<std::string> extra = {}) {
    // Uses the default name offer.json, so a later call overwrites the earlier offer. Several
    // offers for one run need names of their own and the other overload.
    return run_update(std::vector<fs::path>{write_offer(offer)},
                      std::move(extra));
  }

  std::vector<std::string> with_ca() {
    return with_ca_file("ca.pem", certificates().ca_pem);
  }

  // An authority that signed none of the servers' certificates.
  std::vector<std::string> with_unrelated_ca() {
    return with_ca_file("unrelated.pem", certificates().unrelated_ca_pem);
  }

  std::vector<std::string> with_ca_file(const std::string& name,
                                        const std::string& pem) {
    // Written to work_ and not beside the program, where expect_installed() would count it as a
    // stray file.
    fs::path ca = work_.path() / name;
    write_file(ca, pem);
    return {"--ca-file", utf8(ca)};
  }

  // Takes version and address as they stand. The program escapes control characters when it prints
  // them, so an offer that contains some needs its expected line spelled out.
  std::string downloading_line(const Offer& offer) const {
    return "[OTA UPDATER] Securely downloading update binary v" +
           offer.version + " from " + offer.url + "\n";
  }

  // `size` is the number of bytes received, including padding added by the server. The program
  // prints this line after the digest, signature and version marker have passed, so its absence in
  // a test shows that the refusal came before that point.
  std::string verified_line(const Offer& offer, uint64_t size) const {
    return "[OTA UPDATER] SHA-256 integrity verified successfully for v" +
           offer.version + " (" + std::to_string(size) + " bytes)\n";
  }

  std::string swapped_line(const fs::path& program = {}) const {
    return "[OTA UPDATER] Atomic binary swap successful. Updated binary in "
           "place: " +
           utf8(program.empty() ? executable_ : program) + "\n";
  }

  std::string download_failed(const std::string& message) const {
    return "[OTA UPDATER] Background download failed: " + message + "\n";
  }

  // For failures after the verified line, when the build is good but cannot be put in place.
  // Earlier refusals carry the prefix of download_failed(); both kinds go to the error stream.
  std::string swap_failed(const std::string& message) const {
    return "[OTA UPDATER] Failed to apply binary swap: " + message + "\n";
  }

  // The file at `path` is a build that starts and answers.
  void expect_runs(const fs::path& path) const {
    ProcessResult help = testing::run_process(path, {"--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    // The exit code alone would also be 0 for some other program, so the help text must name an
    // option of this one.
    EXPECT_NE(help.out.find("--offer"), std::string::npos);
  }

  // The end state of the program's folder: `build` at the program's path,
  // `backup` beside it as "<name>.old" or no backup at all, nothing else,
  // and a program that still runs.
  void expect_installed(const std::string& build,
                        const std::optional<std::string>& backup,
                        const fs::path& program = {}) const {
    const fs::path path = program.empty() ? executable_ : program;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole executables.
    EXPECT_TRUE(read_file(path) == build)
        << "not the expected build at " << path;
    std::set<std::string> expected = {NAME};
    if (backup) {
      expected.insert(NAME + ".old");
      EXPECT_TRUE(read_file(path.parent_path() /
                            platform::path_from_utf8(NAME + ".old")) == *backup)
          << "the backup is not the previous build";
    }
    // Collects the actual names and compares them as a set, so a staging file, a lock file or an
    // unexpected backup left in the folder fails the test just as a missing file does.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      const std::string name = utf8(entry.path().filename());
      // A build still running when its backup was replaced: the first one.
      if (is_busy_leftover(name)) {
        EXPECT_TRUE(read_file(entry.path()) == original_) << name;
        continue;
      }
      names.insert(name);
    }
    EXPECT_EQ(names, expected);
    // The installed file must have the mode the program had before the update; a build put in
    // place without its execute bits could not be started.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, permissions_);
    expect_runs(path);
  }

  // After a failure: the same bytes at the same path, still running, and no
  // backup, staging or lock file beside it.
  void expect_untouched(const fs::path& program = {}) const {
    // With no backup expected, the set of names is the program alone, so files left by an
    // abandoned swap are noticed.
    expect_installed(original_, std::nullopt, program);
  }

  // A whole successful update of `offer`, serving `build`.
  void expect_swapped(const ProcessResult& result, const Offer& offer,
                      const std::string& build) const {
    // The exit code says little by itself, because a refused offer also ends with 0; the empty
    // error stream and the three output lines in order show the success. The backup is taken to be
    // original_, so this fits the first update of a test and not a second one.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, downloading_line(offer) +
                              verified_line(offer, build.size()) +
                              swapped_line());
    expect_installed(build, original_);
  }

  testing::TestReleaseKey key_;
  TempDir install_;
  TempDir work_;
  fs::path executable_;
  fs::perms permissions_ = fs::perms::unknown;
  std::string original_;
};

TEST_F(SelfUpdateTest, UpdatesItselfOverHttp) {
  TestHttpServer server;
  std::string build = build_for("1.0.1", "http");
  server.route("/build", {.body = build});
  // Plain http is accepted here because the address names this machine; RefusedBeforeAnyRequest
  // shows the same scheme refused for another host.
  Offer offer = signed_offer(build, server.url("/build"));
  ProcessResult result = run_update(offer);
  expect_swapped(result, offer, build);
}

TEST_F(SelfUpdateTest, UpdatesItselfOverHttps) {
  TestHttpServer server(TestHttpServer::Tls{certificates().loopback_cert_pem,
                                            certificates().server_key_pem});
  std::string build = build_for("1.0.1", "https");
  server.route("/build", {.body = build, .chunked = true});
  Offer offer = signed_offer(build, server.url("/build"));
  // The server's certificate comes from the test authority, which the program trusts only through
  // the --ca-file argument. RefusedByTheServerOrTheTransport makes the same request without it and
  // fails.
  ProcessResult result = run_update(offer, with_ca());
  expect_swapped(result, offer, build);
}

TEST_F(SelfUpdateTest, FollowsARedirectToHttps) {
  TestHttpServer secure(TestHttpServer::Tls{certificates().loopback_cert_pem,
                                            certificates().server_key_pem});
  TestHttpServer plain;
  std::string build = build_for("1.0.1", "redirected");
  secure.route("/build", {.body = build});
  // The first hop is plain http on this machine and the second is https, so the authority passed
  // below is needed for the second. The opposite direction, a redirect to http, is refused in
  // RefusedByTheServerOrTheTransport.
  plain.route(
      "/build",
      {.status = 302, .extra_headers = {"Location: " + secure.url("/build")}});
  Offer offer = signed_offer(build, plain.url("/build"));
  ProcessResult result = run_update(offer, with_ca());
  EXPECT_EQ(result.err, "");
  expect_installed(build, original_);
}

TEST_F(SelfUpdateTest, SecondUpdateReplacesTheFirstBackup) {
  TestHttpServer server;
  std::string first = build_for("1.0.1", "first");
  std::string second = build_for("1.0.2", "second");
  server.route("/first", {.body = first});
  server.route("/second", {.body = second});
  // A refused offer would also exit with 0. That this update took place is proven at the end,
  // where the backup has to be `first`.
  ASSERT_EQ(run_update(signed_offer(first, server.url("/first"))).exit_code, 0);

  // The updated program updates itself again.
  ProcessResult result =
      run_update(signed_offer(second, server.url("/second"), "1.0.2"));
  EXPECT_EQ(result.err, "");
  // The backup moves on by one build: after the first update it was the original, now it is the
  // build that the second update replaced.
  expect_installed(second, first);
}

TEST_F(SelfUpdateTest, TwoUpdatesInOneProcessBothTargetTheProgramsPath) {
  TestHttpServer server;
  std::string first = build_for("1.0.1", "first");
  std::string second = build_for("1.0.2", "second");
  server.route("/first", {.body = first});
  server.route("/second", {.body = second});
  Offer offer_one = signed_offer(first, server.url("/first"));
  Offer offer_two = signed_offer(second, server.url("/second"), "1.0.2");
  // After the first swap the running process's own file is the one named .old, so a target looked
  // up again from the running file would be the backup. Both swapped lines must name the original
  // path, and the second backup must be the first build. The offers need separate file names since
  // both exist at the start of the run.
  ProcessResult result = run_update(std::vector<fs::path>{
      write_offer(offer_one, "one.json"), write_offer(offer_two, "two.json")});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, downloading_line(offer_one) +
                            verified_line(offer_one, first.size()) +
                            swapped_line() + downloading_line(offer_two) +
                            verified_line(offer_two, second.size()) +
                            swapped_line());
  expect_installed(second, first);
}

TEST_F(SelfUpdateTest,
       LaterOffersInOneProcessAreComparedWithTheInstalledBuild) {
  TestHttpServer server;
  const std::string newer = build_for("1.0.4", "newer");
  const std::string older = build_for("1.0.3", "older");
  server.route("/newer", {.body = newer});
  server.route("/older", {.body = older});
  const Offer newer_offer = signed_offer(newer, server.url("/newer"), "1.0.4");
  const Offer older_offer = signed_offer(older, server.url("/older"), "1.0.3");
  // The newer build, then an older one, then the newer one again.
  const fs::path newer_file = write_offer(newer_offer, "newer.json");
  // The older offer, 1.0.3, is newer than the 1.0.0 given on the command line, so its refusal
  // shows that the first swap raised the version compared with. The repeated 1.0.4 was also
  // attempted before, but the message is the one of the comparison, which therefore comes first.
  ProcessResult result = run_update(std::vector<fs::path>{
      newer_file, write_offer(older_offer, "older.json"), newer_file});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, downloading_line(newer_offer) +
                            verified_line(newer_offer, newer.size()) +
                            swapped_line());
  EXPECT_EQ(result.err,
            download_failed("Available version '1.0.3' is not newer than "
                            "current '1.0.4'") +
                download_failed("Available version '1.0.4' is not newer than "
                                "current '1.0.4'"));
  // The backup is still the build the one successful swap replaced.
  expect_installed(newer, original_);
  // The two refused offers cause no request.
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(SelfUpdateTest, TakesItsOwnVersionFromItsMarker) {
  // Read in the test program, so this test expects the test and the example to be built with the
  // same version.
  const std::string own(build_version());
  Offer offer;
  offer.version = own;
  offer.url = "http://127.0.0.1:1/build";
  // run_update() would add --current-version and hide what is tested, so the arguments are put
  // together here. The offer has neither digest nor signature, which does not matter because the
  // equal version ends it before a download.
  std::vector<std::string> args = {"--offer", utf8(write_offer(offer))};
  ProcessResult result = testing::run_process(executable_, args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            download_failed("Available version '" + own +
                            "' is not newer than current '" + own + "'"));
  expect_untouched();
}

TEST_F(SelfUpdateTest, RefusesASignedBuildOfferedUnderAnotherVersion) {
  TestHttpServer server;
  // A genuine, signed build of 1.0.2, its offer relabelled 9.9.9 to roll
  // back a program that runs 1.0.5; and a genuine build without a marker.
  const std::string genuine = build_for("1.0.2", "known hole");
  const std::string unmarked = "#!/bin/sh\necho unmarked\n";
  server.route("/genuine", {.body = genuine});
  server.route("/unmarked", {.body = unmarked});
  struct Case {
    std::string path, build, message;
  };
  const Case cases[] = {
      {"/genuine", genuine,
       "[OTA SECURITY] Update v9.9.9 rejected — the build's version marker "
       "says v1.0.2. Relabelled binary discarded."},
      {"/unmarked", unmarked,
       "[OTA SECURITY] Update v9.9.9 rejected — the build carries no version "
       "marker. Unmarked binary discarded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Digest and signature are correct for the bytes served, so neither check can refuse the
    // build. The claimed 9.9.9 is above the running 1.0.5 and passes the comparison too; the
    // build's own marker is what shows that it is 1.0.2.
    const Offer offer = signed_offer(c.build, server.url(c.path), "9.9.9");
    std::vector<std::string> args = {
        "--offer", utf8(write_offer(offer)), "--current-version",
        "1.0.5",   "--verifying-key",        key_.public_key_hex()};
    ProcessResult result = testing::run_process(executable_, args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, downloading_line(offer));
    EXPECT_EQ(result.err, download_failed(c.message));
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, RefusedBeforeAnyRequest) {
  TestHttpServer server;
  std::string build = build_for("1.0.1", "unwanted");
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
    // Changed after signing, which is harmless because the signature covers the digest only.
    offer.version = c.version;
    ProcessResult result = run_update(offer);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, download_failed(c.message));
    expect_untouched();
  }
  // Counted over the whole loop: the cases end before the server is contacted, which also fits the
  // missing downloading line in each result.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(SelfUpdateTest, RefusedByTheServerOrTheTransport) {
  TestHttpServer plain;
  TestHttpServer trusted(TestHttpServer::Tls{certificates().loopback_cert_pem,
                                             certificates().server_key_pem});
  // Signed by the same authority as `trusted` but issued for another host, so with that authority
  // given the chain verifies and the name check is what fails.
  TestHttpServer other_host(TestHttpServer::Tls{
      certificates().other_host_cert_pem, certificates().server_key_pem});
  std::string build = build_for("1.0.1", "refused");
  plain.route("/build", {.body = build});
  // The text the server sends with an error must not appear in the message, which consists of the
  // code and its standard phrase. For 599 there is no phrase, and the message ends at the number
  // with no blank after it.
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
  // libcurl's reason follows; its wording is libcurl's own, so only the
  // start of it is fixed here.
  const std::string not_sent = "Failed to send update download request: ";
  const std::string read_error = "Error reading response chunk";

  // States one byte more than the cap and then sends no body. The refusal has to come from the
  // stated length, because a program that waited for the body would report a read error after the
  // low-speed time.
  TestResponse over_cap{.body = build,
                        .stated_length = MAX_UPDATE_BYTES + 1,
                        .stall_after_headers = true};
  plain.route("/over-cap", over_cap);
  // Half the body arrives although the full length was stated. The chunked variant has no stated
  // length, so there the break shows in the missing end of the chunk sequence. Either way a
  // partial build must be reported as a read error and not handed on.
  plain.route("/cut", {.body = build, .cut_after = build.size() / 2});
  plain.route("/cut-chunked",
              {.body = build, .chunked = true, .cut_after = build.size() / 2});
  plain.route("/stall", {.body = build, .stall_after_headers = true});

  struct Case {
    std::string url;
    std::vector<std::string> extra;
    std::string message;  // the whole message, or its start for not_sent
    // Where libcurl's TLS library is Windows' Schannel, its own start of
    // the reason; empty when it is the same.
    std::string schannel_message = {};
  };
  std::vector<std::string> ca = with_ca();
  const testing::net::RefusingPort refusing;
  const std::string refusing_port = std::to_string(refusing.port());
  // An empty `extra` in an https case means that no test authority is given. The redirect from
  // `trusted` does get the authority, so the handshake succeeds and the scheme of the new address
  // is the reason for the refusal.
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
      // Redirects only to https, not even from https.
      {plain.url("/to-http"), {}, not_sent + "Protocol \"http\" not supported"},
      {trusted.url("/to-http"), ca,
       not_sent + "Protocol \"http\" not supported"},
      {trusted.url("/build"),
       {},
       not_sent + "SSL certificate problem",
       not_sent + "schannel: CertGetCertificateChain trust error"},
      {trusted.url("/build"), with_unrelated_ca(),
       not_sent + "SSL certificate problem",
       not_sent + "schannel: CertGetCertificateChain trust error"},
      {other_host.url("/build"), ca,
       not_sent + "SSL: no alternative certificate subject name matches",
       not_sent + "schannel: CertGetNameString() failed to match connection "
                  "hostname"},
      {"http://127.0.0.1:" + refusing_port + "/build",
       {},
       not_sent + "Failed to connect to 127.0.0.1 port " + refusing_port},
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
    SCOPED_TRACE(c.url + (c.extra.empty() ? "" : " " + c.extra.back()));
    if (testing::under_wine() && c.url.starts_with("https") &&
        c.extra.empty()) {
      continue;  // Wine's Schannel trusts any server when handed no authority
    }
    Offer offer = signed_offer(build, c.url);
    // Each case is a new process, so offering 1.0.1 again is not refused as attempted before.
    ProcessResult result = run_update(offer, c.extra);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, downloading_line(offer));
    if (c.message.starts_with(not_sent)) {
      // One line, with a reason after the fixed start.
      auto begins = [&](const std::string& message) {
        // download_failed() ends its text with a newline. It is cut off here because libcurl's
        // further wording stands between the fixed start and the end of the line.
        const std::string start = download_failed(message);
        return result.err.starts_with(start.substr(0, start.size() - 1));
      };
      EXPECT_TRUE(begins(c.message) ||
                  (!c.schannel_message.empty() && begins(c.schannel_message)))
          << result.err;
      // Longer than the bare prefix with its newline, so some reason must follow even for the case
      // that fixes no wording beyond not_sent.
      EXPECT_GT(result.err.size(), download_failed(not_sent).size());
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(result.err, download_failed(c.message));
    }
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, AcceptsExactlyTheSizeCapAndNotOneByteMore) {
  TestHttpServer server;
  const std::string program = testing::relabelled(original_, "1.0.1");
  // The bytes still missing to the cap. The subtraction is unsigned, so the program itself must be
  // no larger than MAX_UPDATE_BYTES.
  uint64_t padding = MAX_UPDATE_BYTES - program.size();
  // Chunked answers state no length, so the limit has to be enforced by counting what arrives.
  // That gives another message than the stated length checked in RefusedByTheServerOrTheTransport.
  server.route("/at-cap",
               {.body = program, .zero_padding = padding, .chunked = true});
  server.route("/over-cap",
               {.body = program, .zero_padding = padding + 1, .chunked = true});
  Sha256 digest;
  digest.update(program);
  std::string zeros(1 << 20, '\0');
  // Hashes the program followed by the padding in blocks of 1 MiB, so the full-size build need not
  // be held in memory. The last block is cut to what is left, which makes the digest cover exactly
  // MAX_UPDATE_BYTES bytes.
  for (uint64_t left = padding; left > 0;) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    digest.update(std::string_view(zeros.data(), take));
    left -= take;
  }
  std::string at_cap_digest = to_hex(digest.finish());

  Offer over;
  over.url = server.url("/over-cap");
  // The digest of the build at the cap does not fit the longer body, but the size check ends the
  // download before the digest is compared.
  over.sha256 = at_cap_digest;
  over.signature_hex = key_.sign(over.sha256);
  ProcessResult refused = run_update(over);
  EXPECT_EQ(refused.out, downloading_line(over));
  EXPECT_EQ(refused.err,
            download_failed("Update binary download exceeded 150 MB safety "
                            "threshold. Download aborted."));
  expect_untouched();

  // Digest, signature and version stay the same and only the address changes, so the accepted run
  // differs from the refused one by a single byte of padding.
  Offer at = over;
  at.url = server.url("/at-cap");
  ProcessResult accepted = run_update(at);
  EXPECT_EQ(accepted.err, "");
  EXPECT_EQ(accepted.out, downloading_line(at) +
                              verified_line(at, MAX_UPDATE_BYTES) +
                              swapped_line());
  EXPECT_EQ(fs::file_size(executable_), MAX_UPDATE_BYTES);
  // The build is served partly as generated zeros and there is no whole copy to compare with, so
  // the size, the verified line and a start of the program stand in for expect_installed().
  expect_runs(executable_);
}

TEST_F(SelfUpdateTest, RefusesBuildsThatAreNotProven) {
  TestHttpServer server;
  std::string build = build_for("1.0.1", "unproven");
  server.route("/build", {.body = build});
  const std::string digest = sha256_hex(build);
  const std::string wrong_digest = sha256_hex(build + "x");
  const std::string signature = key_.sign(digest);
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
  // The order of the checks shows in the messages: first the digest, then the presence of a
  // signature, then the signature itself. The two wrong digests are therefore signed correctly. A
  // good signature has 128 hex digits, so 126 give 63 bytes, two more give 65, and replacing the
  // last digit by "g" keeps the length but breaks the decoding.
  const Case cases[] = {
      {"digest of other bytes", wrong_digest, key_.sign(wrong_digest),
       "Cryptographic integrity mismatch! Expected SHA-256: " + wrong_digest +
           ", Computed: " + digest},
      {"digest cut short", digest.substr(0, 63),
       key_.sign(digest.substr(0, 63)),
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
       testing::TestReleaseKey().sign(digest), verification_failed},
      {"signature over the build, not the digest text", digest,
       key_.sign(build), verification_failed},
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
    // No verified line follows, even in the cases where the digest matches: the program prints it
    // after the signature has been accepted too.
    EXPECT_EQ(result.out, downloading_line(offer));
    EXPECT_EQ(result.err, download_failed(c.message));
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, AcceptsADigestInUpperCase) {
  TestHttpServer server;
  std::string build = build_for("1.0.1", "upper");
  server.route("/build", {.body = build});
  Offer offer;
  offer.url = server.url("/build");
  offer.sha256 = sha256_hex(build);
  for (char& c : offer.sha256) c = static_cast<char>(std::toupper(c));
  // Signed after the change to upper case, since the signature covers the exact text of the
  // digest. The comparison with the computed digest ignores case, while the signature check does
  // not; the last case of RefusesBuildsThatAreNotProven is the counterpart.
  offer.signature_hex = key_.sign(offer.sha256);
  ProcessResult result = run_update(offer);
  expect_swapped(result, offer, build);
}

TEST_F(SelfUpdateTest, DigestWithATrailingBlankStopsAtTheSwap) {
  TestHttpServer server;
  std::string build = build_for("1.0.1", "blank");
  server.route("/build", {.body = build});
  Offer offer;
  offer.url = server.url("/build");
  // The download step accepts the digest despite the blank and prints the verified line. The swap
  // compares the digest once more, without that tolerance, and refuses before the program is
  // touched.
  offer.sha256 = sha256_hex(build) + " ";
  offer.signature_hex = key_.sign(offer.sha256);  // the signer signed that text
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

TEST_F(SelfUpdateTest, FolderItCannotWriteToLeavesTheExecutable) {
  TestHttpServer server;
  std::string build = build_for("1.0.1", "read-only");
  server.route("/build", {.body = build});
  Offer offer = signed_offer(build, server.url("/build"));
  // Root writes anywhere; the user nobody cannot write to root's folder.
  testing::ProcessOptions options;
  // As root the child runs as nobody, and a folder of mode 0755 owned by root is enough to refuse
  // it. Otherwise the child has the test's own user, and the folder must lose its write bits
  // (0555). Where even that does not refuse new files, there is nothing to test.
  options.as_nobody = testing::is_superuser();
  if (!options.as_nobody && !testing::read_only_folders_refuse_writes()) {
    GTEST_SKIP() << "a read-only folder takes new files here";
  }
  // The child must be able to enter this folder to read the offer, also when it runs as another
  // user.
  fs::permissions(work_.path(), fs::perms(0755));
  fs::permissions(install_.path(), fs::perms(options.as_nobody ? 0755 : 0555));
  ProcessResult result =
      run_update(std::vector<fs::path>{write_offer(offer)}, {}, {}, options);
  // Restored before the checks, so that the folder can be removed afterwards whatever they find.
  fs::permissions(install_.path(), fs::perms(0755));
  EXPECT_EQ(result.out,
            downloading_line(offer) + verified_line(offer, build.size()));
  EXPECT_EQ(result.err,
            swap_failed("Failed to take the update lock " + utf8(executable_) +
                        ".update-lock: Permission denied"));
  expect_untouched();
}

TEST_F(SelfUpdateTest, FullOrReadOnlyFileSystemLeavesTheExecutable) {
  for (const auto kind :
       {ScratchVolume::Kind::Full, ScratchVolume::Kind::ReadOnly}) {
    const bool read_only = kind == ScratchVolume::Kind::ReadOnly;
    SCOPED_TRACE(read_only ? "read-only" : "full");
    // Room for the executable, not for a second copy of it once sealed.
    auto scratch = ScratchVolume::make(kind, original_.size());
    // Skipping returns from the test, so if the first kind of volume cannot be made, the second is
    // not tried either.
    if (!scratch) GTEST_SKIP() << scratch.error();
    // Must happen before seal(), after which the volume is full or read-only. The copy keeps the
    // file's mode, which expect_untouched() compares with permissions_.
    fs::copy_file(executable_,
                  scratch->folder() / platform::path_from_utf8(NAME));
    ASSERT_TRUE(scratch->seal());
    const fs::path program = scratch->folder() / platform::path_from_utf8(NAME);

    TestHttpServer server;
    const std::string build = build_for("1.0.1", "no room");
    server.route("/build", {.body = build});
    const Offer offer = signed_offer(build, server.url("/build"));
    const ProcessResult result =
        run_update(std::vector<fs::path>{write_offer(offer)}, {}, program);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              downloading_line(offer) + verified_line(offer, build.size()));
    // A full disk refuses the staging file; a read-only one even the lock,
    // for the reason the system gives.
    if (read_only) {
      // The newline that swap_failed() adds is cut off to get a prefix, since the system's reason
      // comes between. The exact reason is compared only where the system words it as strerror
      // does.
      const std::string start = swap_failed("Failed to take the update lock " +
                                            utf8(program) + ".update-lock: ");
      EXPECT_TRUE(result.err.starts_with(start.substr(0, start.size() - 1)))
          << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
      if (testing::errors_read_as_strerror()) {
        EXPECT_EQ(result.err, start.substr(0, start.size() - 1) +
                                  "Read-only file system\n");
      }
    } else {
      // On the full volume the lock could still be taken, so the failure comes one step later, and
      // expect_untouched() checks that neither the lock nor a partial staging file remains.
      EXPECT_EQ(result.err,
                swap_failed("Failed to write new binary to staging path"));
    }
    expect_untouched(program);
  }
}

TEST_F(SelfUpdateTest, MalformedOfferFileIsAnError) {
  fs::path offer = work_.path() / "offer.json";
  write_file(offer, R"({"version_available": "1.0.1"})");
  ProcessResult result = run_update(std::vector<fs::path>{offer});
  // An offer file that cannot be used is an error of the call and exits with 1, whereas a
  // well-formed offer that is refused exits with 0.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Update offer lacks the field 'download_url'\n");
  expect_untouched();
}

TEST_F(SelfUpdateTest, RuntimeThatCannotStartEveryWorkerFailsAtOnce) {
  // With a limit of n threads the main thread and n - 1 workers start.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const std::vector<std::string> args = {
      "--offer", utf8(write_offer(Offer{.url = "http://127.0.0.1:1/"}))};
  if (!testing::can_control_children()) {
    GTEST_SKIP() << "no limit on a child's threads here";
  }
  fs::permissions(work_.path(), fs::perms(0755));  // for the child's own user
  // The program needs one thread more than `workers`, so each limit up to `workers` leaves at
  // least one worker unstarted. With 8 workers the limits 1, 2 and 3 are tried; with a single
  // worker it is just 1.
  for (unsigned limit = 1; limit <= std::min(workers, 3u); ++limit) {
    SCOPED_TRACE("threads allowed: " + std::to_string(limit));
    testing::ProcessOptions options;
    options.max_user_threads = limit;
    // A runtime that waited for the missing workers would hang, so the run is bounded. The
    // expected message must appear and the program must end by itself.
    options.timeout = std::chrono::seconds(20);
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const ProcessResult result =
        testing::run_process(SELF_UPDATE_EXAMPLE, args, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Failed building the Runtime\n");
  }
}

TEST_F(SelfUpdateTest, ASlowServerCannotHoldTheUpdate) {
  TestHttpServer server;
  const std::string build = build_for("1.0.1", "slow");
  // Two bytes a second: above the old one-byte floor, far below ours.
  server.route("/trickle", {.body = build,
                            .trickle_bytes = 2,
                            .trickle_pause = std::chrono::seconds(1)});
  // Fast enough for the floor, too slow to end before the deadline.
  server.route("/long", {.body = build,
                         .zero_padding = 100 << 20,
                         .trickle_bytes = 64 << 10,
                         .trickle_pause = std::chrono::milliseconds(100)});
  struct Case {
    std::string path;
    std::vector<std::string> extra;
  };
  // The first case is ended by the speed floor after about 2 seconds. The second sends at most 64
  // KiB every 100 ms, so its 100 MiB of padding would take 160 seconds or more; the low-speed time
  // of 30 seconds keeps the floor out of the way, and the deadline of 2 seconds must end it.
  const Case cases[] = {
      {"/trickle", {}},  // --low-speed-time 2 with the default floor
      {"/long", {"--low-speed-time", "30", "--transfer-timeout", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Offer offer = signed_offer(build, server.url(c.path));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        run_update(std::vector<fs::path>{write_offer(offer)}, c.extra);
    const auto took = std::chrono::steady_clock::now() - start;
    // Both limits give the same message as a broken connection, so the elapsed time is what shows
    // that they took effect. The bound leaves room for starting the program on a slow machine.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(result.out, downloading_line(offer));
    EXPECT_EQ(result.err, download_failed("Error reading response chunk"));
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, FailedSwapInAStickyFolderLeavesNothingBehind) {
  if (!testing::is_superuser()) {
    GTEST_SKIP() << "running as another user needs root";
  }
  // With this Linux setting on, a user may not hard-link a file that belongs to someone else and
  // that they cannot both read and write. The test depends on that refusal.
  if (read_file("/proc/sys/fs/protected_hardlinks") != "1\n") {
    GTEST_SKIP() << "the system lets anyone link anyone's files";
  }
  // A folder everyone may write to, sticky as /tmp is; the program is
  // root's, and the user nobody runs it: it may create files here but not
  // make a second name for root's program.
  fs::permissions(install_.path(), fs::perms(01777));
  fs::permissions(work_.path(), fs::perms(0755));
  TestHttpServer server;
  const std::string build = build_for("1.0.1", "sticky");
  server.route("/build", {.body = build});
  const Offer offer = signed_offer(build, server.url("/build"));
  testing::ProcessOptions as_nobody;
  as_nobody.as_nobody = true;
  const ProcessResult result =
      run_update(std::vector<fs::path>{write_offer(offer)}, {}, {}, as_nobody);
  EXPECT_EQ(result.out,
            downloading_line(offer) + verified_line(offer, build.size()));
  // Lock and staging file can be created in this folder, so the swap gets as far as the backup and
  // fails there. Both files must then be removed again, which expect_untouched() verifies through
  // the folder listing.
  EXPECT_EQ(result.err, swap_failed("Failed to rename currently running "
                                    "executable to .old"));
  expect_untouched();
}

TEST_F(SelfUpdateTest, NeverUsesAProxyForThisMachine) {
  TestHttpServer server;
  TestHttpServer proxy;  // answers every request with 404
  const std::string build = build_for("1.0.1", "direct");
  server.route("/build", {.body = build});
  const Offer offer = signed_offer(build, server.url("/build"));
  testing::ProcessOptions options;
  // The empty no_proxy entries undo the exemption that SetUp() put into the environment. Without
  // them the proxies would be skipped on account of that exemption, and the test would pass
  // whatever the program does by itself.
  options.environment = {
      "http_proxy=" + proxy.url(""), "HTTPS_PROXY=" + proxy.url(""),
      "ALL_PROXY=" + proxy.url(""), "no_proxy=", "NO_PROXY="};
  const ProcessResult result =
      run_update(std::vector<fs::path>{write_offer(offer)}, {}, {}, options);
  expect_swapped(result, offer, build);
  // The successful update shows that the server was reached, and the count shows that the proxy
  // was not even tried first.
  EXPECT_EQ(proxy.requests(), 0);
}

TEST_F(SelfUpdateTest, UnusableVerifyingKeyIsRefusedBeforeAnyRequest) {
  TestHttpServer server;
  const std::string build = build_for("1.0.1", "key");
  server.route("/build", {.body = build});
  const Offer offer = signed_offer(build, server.url("/build"));
  // The extra option comes after the valid key from run_update() and replaces it. "00" decodes to
  // one byte instead of 32, which ends the run with code 1 before the offer is acted on.
  const ProcessResult result = run_update(
      std::vector<fs::path>{write_offer(offer)}, {"--verifying-key", "00"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: Invalid release verifying key: Invalid Ed25519 public key "
            "length (must be 32 bytes)\n");
  EXPECT_EQ(server.requests(), 0);
  expect_untouched();
}

TEST_F(SelfUpdateTest, OfferFilesAreReadUpToOneMebibyte) {
  // The same offer, padded with blanks to exactly the limit, and one more.
  const Offer offer{.version = "1.0.0", .url = "http://127.0.0.1:1/"};
  const std::string text = read_file(write_offer(offer));
  for (const size_t size : {MAX_OFFER_BYTES, MAX_OFFER_BYTES + 1}) {
    SCOPED_TRACE(size);
    const fs::path path = work_.path() / "padded.json";
    // Blanks after the closing brace are legal JSON whitespace, so the padded text is the same
    // offer and the size alone separates the two cases. The subtraction needs the text to be
    // shorter than the limit.
    write_file(path, text + std::string(size - text.size(), ' '));
    const ProcessResult result = run_update(std::vector<fs::path>{path});
    if (size == MAX_OFFER_BYTES) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.err,
                download_failed("Available version '1.0.0' is not newer than "
                                "current '1.0.0'"));
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, "Error: Update offer is larger than 1 MiB\n");
    }
    EXPECT_EQ(result.out, "");
    expect_untouched();
  }
}

TEST_F(SelfUpdateTest, OfferTextIsPrintedWithItsControlCharactersEscaped) {
  TestHttpServer server;
  const std::string build = build_for("1.0.1", "escape");
  server.route("/build", {.body = build});
  // A version that would forge a success line and clear the screen, and an
  // address that would colour the terminal.
  const std::string forged =
      "\n[OTA UPDATER] Atomic binary swap successful. Updated binary in "
      "place: /usr/bin/quorvane\x1b[2J";
  // A newline is shown as a backslash and "n", and the escape character as "\x1B" with upper-case
  // digits, so the whole text stays on one line and the terminal acts on none of it.
  const std::string shown =
      "\\n[OTA UPDATER] Atomic binary swap successful. Updated binary in "
      "place: /usr/bin/quorvane\\x1B[2J";
  // The comparison lets this version pass as newer than 1.0.0, so the build is downloaded and then
  // refused because its marker says 1.0.1. The text therefore has to be escaped on both streams.
  Offer by_version = signed_offer(build, server.url("/build"), "9.9" + forged);
  Offer by_url = signed_offer(build, server.url("/build") + "\x1b[31m#\r");
  const ProcessResult version_result = run_update(by_version);
  EXPECT_EQ(version_result.out,
            "[OTA UPDATER] Securely downloading update binary v9.9" + shown +
                " from " + by_version.url + "\n");
  EXPECT_EQ(version_result.err,
            download_failed("[OTA SECURITY] Update v9.9" + shown +
                            " rejected — the build's version marker says "
                            "v1.0.1. Relabelled binary discarded."));
  const ProcessResult url_result = run_update(by_url);
  // The address with control characters is refused before the downloading line, so the error
  // message is the one place where it is shown.
  EXPECT_EQ(url_result.out, "");
  EXPECT_EQ(url_result.err,
            download_failed("Insecure download URL rejected. OTA updates must "
                            "be downloaded over HTTPS: " +
                            server.url("/build") + "\\x1B[31m#\\r"));
  expect_untouched();
}

}  // namespace
}  // namespace quorvane
