// The SHA-256 digest the updater checks builds with, against the published
// known answers.
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/hex.hpp"

namespace quorvane {
namespace {

// One CAVP case. bits holds Len, which counts bits and not bytes, while the message and digest
// stay as hex text.
struct CavpRecord {
  size_t bits = 0;
  std::string message_hex;
  std::string digest_hex;
};

// std::getline drops the '\n' but keeps the '\r' of a CRLF file, which would otherwise end up in
// the hex strings and break the decoding and the digest comparison.
std::string strip_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.pop_back();
  }
  return line;
}

// Reads the "Len = / Msg = / MD =" records of a CAVP response file.
std::vector<CavpRecord> read_cavp(const std::string& name) {
  std::ifstream file(std::string(QUORVANE_TEST_DATA_DIR) + "/sha256/" + name);
  EXPECT_TRUE(file.good()) << name;
  std::vector<CavpRecord> records;
  CavpRecord record;
  std::string line;
  while (std::getline(file, line)) {
    line = strip_line_end(line);
    // rfind with position 0 is a prefix test, so lines with none of the three prefixes are
    // skipped.
    if (line.rfind("Len = ", 0) == 0) {
      record = CavpRecord{std::stoul(line.substr(6)), "", ""};
    } else if (line.rfind("Msg = ", 0) == 0) {
      record.message_hex = line.substr(6);
    } else if (line.rfind("MD = ", 0) == 0) {
      // MD completes a record, so it has to come after the Len and Msg lines it belongs to.
      record.digest_hex = line.substr(5);
      records.push_back(record);
    }
  }
  return records;
}

void check_cavp(const std::string& name, size_t expected_records) {
  std::vector<CavpRecord> records = read_cavp(name);
  // An unreadable file yields no records, and the loop below would then pass without checking
  // anything. The exact count rules that out.
  ASSERT_EQ(records.size(), expected_records);
  for (const CavpRecord& record : records) {
    SCOPED_TRACE(name + " Len = " + std::to_string(record.bits));
    ASSERT_EQ(record.bits % 8, 0u);
    auto message = decode_hex(record.message_hex);
    ASSERT_TRUE(message.has_value());
    message->resize(record.bits / 8);  // Len = 0 carries a placeholder byte
    EXPECT_EQ(sha256_hex(*message), record.digest_hex);

    // Fed in uneven pieces, the digest is the same. A peek on the way
    // changes nothing, and a copy taken there goes on by itself.
    Sha256 pieces;
    std::optional<Sha256> copy;
    size_t copied = 0;
    std::span<const uint8_t> rest(*message);
    // Steps grow as 1, 3, 7, 15 and are cut to what is left: a 10-byte message is fed as 1, 3 and
    // 6 bytes.
    for (size_t step = 1; !rest.empty(); step = step * 2 + 1) {
      size_t take = std::min(step, rest.size());
      pieces.update(rest.first(take));
      rest = rest.subspan(take);
      // Holds only after the first piece, so copied is 1 and the copy later resumes at byte 1.
      if (!copy) {
        copied = message->size() - rest.size();
        EXPECT_EQ(to_hex(pieces.peek()),
                  sha256_hex(std::span(*message).first(copied)));
        copy = pieces;
      }
    }
    // An empty message never enters the loop, so no copy exists, and the two checks below then run
    // on a hasher that was never updated.
    if (copy) {
      copy->update(std::span(*message).subspan(copied));
      EXPECT_EQ(to_hex(copy->finish()), record.digest_hex);
    }
    EXPECT_EQ(to_hex(pieces.peek()), record.digest_hex);
    EXPECT_EQ(to_hex(pieces.finish()), record.digest_hex);
  }
}

TEST(Sha256HexTest, MatchesEveryCavpShortMessage) {
  check_cavp("SHA256ShortMsg.rsp", 65);
}

TEST(Sha256HexTest, MatchesEveryCavpLongMessage) {
  check_cavp("SHA256LongMsg.rsp", 64);
}

TEST(Sha256HexTest, MatchesTheFips180Examples) {
  std::ifstream file(std::string(QUORVANE_TEST_DATA_DIR) +
                     "/sha256/fips180_examples.json");
  nlohmann::json vectors = nlohmann::json::parse(file);
  ASSERT_EQ(vectors["tests"].size(), 3u);
  for (const auto& test : vectors["tests"]) {
    SCOPED_TRACE(test["name"].get<std::string>());
    std::string unit = test["ascii"];
    std::string message;
    for (int i = 0; i < test["repeat"].get<int>(); ++i) message += unit;
    // Catches a misread unit or repeat count before it shows up as a puzzling digest mismatch.
    ASSERT_EQ(message.size(), test["msgLen"].get<size_t>());
    EXPECT_EQ(sha256_hex(message), test["md"].get<std::string>());
  }
}

}  // namespace
}  // namespace quorvane
