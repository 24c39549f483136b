// The search for build-version markers on arbitrary bytes: the first byte
// says where to cut the rest into pieces, and the markers found in the
// pieces must be those found in the whole, wherever a cut falls.
#include <span>
#include <vector>

#include "common/build_version.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvane::find_build_version_markers;
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 31;
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  const std::span<const uint8_t> whole[] = {bytes};
  const auto expected = find_build_version_markers(whole);

  std::vector<std::span<const uint8_t>> pieces;
  for (size_t at = 0; at < bytes.size(); at += step) {
    pieces.push_back(bytes.subspan(at, std::min(step, bytes.size() - at)));
    if (at % 3 == 0) pieces.push_back(bytes.subspan(at, 0));  // empty pieces
  }
  FUZZ_CHECK(find_build_version_markers(pieces) == expected);
  for (const auto& version : expected) {
    if (version) {
      FUZZ_CHECK(version->size() <= quorvane::MAX_MARKED_VERSION_BYTES);
      FUZZ_CHECK(version->find('\0') == std::string::npos);
    }
  }
  return 0;
}
