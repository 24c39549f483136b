/*
 * Checks how version markers are written into a byte stream and found again, and how a marker's
 * text splits into a version, a program and a target. The marker tests build a byte string from
 * `OPENING` and `marker`, then `markers_of` cuts it into spans for `find_build_version_markers`,
 * so one expected list can be held against many ways of cutting the same bytes. In that list a
 * string is a marker's text, and an empty optional stands for a marker that opened but ran past
 * the length limit.
 */
#include "common/build_version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Markers = std::vector<std::optional<std::string>>;

// The length is given because the literal starts with a NUL: without it the string would come out
// empty. The count is that NUL plus the 23 characters after it.
const std::string OPENING("\0quorvane-build-version:", 24);

std::string marker(const std::string& version) {
  return OPENING + version + std::string(1, '\0');
}

// The markers of `bytes` cut into pieces at `cuts` (offsets, ascending).
Markers markers_of(const std::string& bytes, const std::vector<size_t>& cuts) {
  std::vector<std::span<const uint8_t>> pieces;
  size_t from = 0;
  auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t cut : cuts) {
    pieces.emplace_back(data + from, cut - from);
    from = cut;
  }
  // The last piece runs from the last cut to the end, so no cuts at all gives one piece holding
  // everything. A repeated cut gives an empty piece.
  pieces.emplace_back(data + from, bytes.size() - from);
  return find_build_version_markers(pieces);
}

TEST(BuildVersion, NamesTheProjectVersionThisProgramAndItsSystem) {
  EXPECT_EQ(build_version(), QUORVANE_TEST_PROJECT_VERSION);
  EXPECT_EQ(build_program(), "base_test");
#if defined(_WIN32)
  EXPECT_EQ(build_target(), "windows-x86_64");
#elif defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(build_target(), "linux-x86_64");
#endif
}

TEST(BuildVersionMarkers, NameAVersionAProgramAndATarget) {
  struct Case {
    std::string text;
    std::optional<BuildIdentity> identity;
  };
  // Only three words with exactly one space between them are accepted; a doubled or trailing space
  // refuses the whole text.
  const Case cases[] = {
      {"1.0.1 quorvane linux-x86_64",
       BuildIdentity{"1.0.1", "quorvane", "linux-x86_64"}},
      {"1.0.1", std::nullopt},  // as builds before program and target
      {"1.0.1 quorvane", std::nullopt},
      {"1.0.1 quorvane linux-x86_64 more", std::nullopt},
      {"1.0.1  quorvane linux-x86_64", std::nullopt},
      {"1.0.1 quorvane linux-x86_64 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_build_marker(c.text), c.identity);
  }
}

TEST(BuildVersionMarkers, AreFoundWhereverThePiecesAreCut) {
  // The run of nines has no closing NUL of its own. The next NUL is the one that opens the empty
  // marker, which must still be found after the overlong one.
  const std::string bytes = "head" + marker("1.2.3") + std::string("mid\0", 4) +
                            marker("v2") + std::string(100, 'x') + OPENING +
                            std::string(MAX_MARKED_VERSION_BYTES + 6, '9') +
                            marker("") + "tail";
  const Markers expected = {"1.2.3", "v2", std::nullopt, ""};
  EXPECT_EQ(markers_of(bytes, {}), expected);
  // Every single cut, and runs of tiny pieces across the first marker.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(markers_of(bytes, {cut}), expected);
  }
  std::vector<size_t> every_byte;
  // The first marker fills offsets 4 to 33, so these cuts feed it byte by byte and end inside the
  // opening of the second.
  for (size_t cut = 1; cut < 60; ++cut) every_byte.push_back(cut);
  EXPECT_EQ(markers_of(bytes, every_byte), expected);
  std::vector<size_t> empty_pieces = {10, 10, 10, 20, 20};
  EXPECT_EQ(markers_of(bytes, empty_pieces), expected);
}

TEST(BuildVersionMarkers, NeedTheNulBeforeTheWord) {
  const std::string word = OPENING.substr(1);
  EXPECT_EQ(markers_of(word + "1.0" + std::string(1, '\0'), {}), Markers{});
  EXPECT_EQ(markers_of("x" + word + "1.0" + std::string(1, '\0'), {}),
            Markers{});
  EXPECT_EQ(markers_of("", {}), Markers{});
  const std::string longest(MAX_MARKED_VERSION_BYTES, '6');
  EXPECT_EQ(markers_of(marker("64") + marker(longest), {}),
            (Markers{"64", longest}));
  // One byte over the limit, though properly closed, is reported as an empty optional and not
  // dropped.
  EXPECT_EQ(markers_of(OPENING + longest + "6" + '\0', {}),
            Markers{std::nullopt});
}

}  // namespace
}  // namespace quorvane
