/*
 * Checks verify_ed25519 from two sides: against published vector files, and against hand-made
 * inputs that must fail with an exact message. The vector tests load JSON and decode only the
 * message, since the key and signature are passed on as hex text. The hand-made cases start from
 * one RFC key and signature pair that verifies for the empty message, and change one thing at a
 * time. A refusal can therefore be put down to that change.
 */
#include "updater/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/hex.hpp"

namespace quorvane {
namespace {

nlohmann::json read_vectors(const std::string& name) {
  std::ifstream file(std::string(QUORVANE_TEST_DATA_DIR) + "/ed25519/" + name);
  EXPECT_TRUE(file.good()) << name;
  return nlohmann::json::parse(file);
}

// A function that returns a value can't use ASSERT_, so a bad hex string records a failure here
// and the caller goes on with an empty vector.
std::vector<uint8_t> bytes_of(const std::string& hex) {
  auto bytes = decode_hex(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(std::vector<uint8_t>());
}

// RFC 8032, Section 7.1, TEST 1: the empty message.
constexpr const char* RFC_KEY =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// 128 hex digits, thus 64 bytes. It signs the empty message, which is why the tests below pass {}
// as the message.
constexpr const char* RFC_SIGNATURE =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(VerifyEd25519Test, AcceptsEveryRfc8032Vector) {
  nlohmann::json vectors = read_vectors("rfc8032_ed25519.json");
  ASSERT_EQ(vectors["tests"].size(), 5u);
  for (const auto& test : vectors["tests"]) {
    SCOPED_TRACE(test["name"].get<std::string>());
    std::vector<uint8_t> message = bytes_of(test["msg"]);
    auto verified = verify_ed25519(test["pk"].get<std::string>(), message,
                                   test["sig"].get<std::string>());
    // gtest evaluates the streamed part only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(verified.has_value()) << verified.error().message();
  }
}

TEST(VerifyEd25519Test, AgreesWithEveryWycheproofVector) {
  nlohmann::json vectors = read_vectors("wycheproof_ed25519_test.json");
  size_t seen = 0;
  for (const auto& group : vectors["testGroups"]) {
    std::string key = group["publicKey"]["pk"];
    for (const auto& test : group["tests"]) {
      ++seen;
      SCOPED_TRACE("tcId " + std::to_string(test["tcId"].get<int>()) + ": " +
                   test["comment"].get<std::string>());
      std::string expected = test["result"];
      // The comparison below treats every result other than "valid" as a required refusal. A
      // vector marked "acceptable" has no such clear answer, so it stops the test.
      ASSERT_NE(expected, "acceptable");
      auto verified = verify_ed25519(key, bytes_of(test["msg"]),
                                     test["sig"].get<std::string>());
      // Works in both directions: a refused valid signature fails the test, and so does an
      // accepted invalid one.
      EXPECT_EQ(verified.has_value(), expected == "valid");
    }
  }
  // Compares with the total the file itself states, so groups or tests that were not visited are
  // noticed.
  EXPECT_EQ(seen, vectors["numberOfTests"].get<size_t>());
}

TEST(VerifyEd25519Test, SaysWhichCheckFailed) {
  // 64 digits decode to 32 bytes, so this key and the two below pass the hex and length checks and
  // reach the point check.
  std::string zero_key(64, '0');
  // The encoding of a point of order 4: canonical, on the curve, refused.
  std::string small_order_key =
      "0000000000000000000000000000000000000000000000000000000000000080";
  std::string off_curve_key =
      "0200000000000000000000000000000000000000000000000000000000000000";
  std::string other_signature(RFC_SIGNATURE);
  // Turns the first byte from e5 into f5. The signature is still 64 bytes of good hex, so only the
  // verification itself can refuse it.
  other_signature[0] = 'f';
  struct Case {
    std::string key;
    std::string signature;
    std::string message;
  };
  // The lengths are chosen to reach one check each. 62 key digits give 31 bytes and 66 give 33,
  // both a length error, while 65 digits are odd and fail as hex. An empty key is valid hex of
  // zero bytes, so it too gets the length message. The "0x" case replaces two digits and keeps 128
  // characters, so the 'x' at position 1 is reported. A trailing space or newline is not trimmed
  // but refused at position 127.
  const Case cases[] = {
      {"zz", RFC_SIGNATURE,
       "Invalid public key hex: Invalid character 'z' at position 0"},
      {std::string(RFC_KEY) + "0", RFC_SIGNATURE,
       "Invalid public key hex: Odd number of digits"},
      {std::string(RFC_KEY).substr(0, 62), RFC_SIGNATURE,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {std::string(RFC_KEY) + "00", RFC_SIGNATURE,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {"", RFC_SIGNATURE,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {zero_key, RFC_SIGNATURE,
       "Invalid Ed25519 verifying key point: not a canonical point of the main "
       "subgroup"},
      {small_order_key, RFC_SIGNATURE,
       "Invalid Ed25519 verifying key point: not a canonical point of the main "
       "subgroup"},
      {off_curve_key, RFC_SIGNATURE,
       "Invalid Ed25519 verifying key point: not a canonical point of the main "
       "subgroup"},
      {RFC_KEY, "", "Invalid Ed25519 signature length (must be 64 bytes)"},
      {RFC_KEY, std::string(RFC_SIGNATURE).substr(0, 126),
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {RFC_KEY, std::string(RFC_SIGNATURE) + "00",
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {RFC_KEY, std::string(RFC_SIGNATURE) + "0",
       "Invalid signature hex: Odd number of digits"},
      {RFC_KEY, "0x" + std::string(RFC_SIGNATURE).substr(2),
       "Invalid signature hex: Invalid character 'x' at position 1"},
      {RFC_KEY, std::string(RFC_SIGNATURE).substr(0, 127) + " ",
       "Invalid signature hex: Invalid character ' ' at position 127"},
      {RFC_KEY, std::string(RFC_SIGNATURE).substr(0, 127) + "\n",
       "Invalid signature hex: Invalid character byte 10 at position 127"},
      {RFC_KEY, other_signature,
       "Ed25519 cryptographic signature mismatch: the signature does not "
       "verify under this key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key=" + c.key + " signature=" + c.signature);
    auto verified = verify_ed25519(c.key, {}, c.signature);
    ASSERT_FALSE(verified.has_value());
    // Compares the whole text, so rewording an error in verify_ed25519 means changing this table
    // as well.
    EXPECT_EQ(verified.error().message(), c.message);
  }
}

TEST(VerifyEd25519Test, AcceptsEitherCaseOfHex) {
  std::string upper_key(RFC_KEY);
  std::string upper_signature(RFC_SIGNATURE);
  for (char& c : upper_key) c = static_cast<char>(std::toupper(c));
  for (char& c : upper_signature) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(verify_ed25519(upper_key, {}, upper_signature).has_value());
  EXPECT_TRUE(verify_ed25519(RFC_KEY, {}, upper_signature).has_value());
}

TEST(VerifyEd25519Test, SignatureCoversTheExactMessage) {
  // One zero byte differs from no bytes at all, so a signature made for the empty message must not
  // cover it.
  const uint8_t one_byte[] = {0};
  EXPECT_FALSE(verify_ed25519(RFC_KEY, one_byte, RFC_SIGNATURE).has_value());
}

}  // namespace
}  // namespace quorvane
