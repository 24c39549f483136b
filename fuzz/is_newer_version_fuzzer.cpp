// The version order on arbitrary texts: the input's first three lines are
// three versions. "Newer than" is a strict weak order: irreflexive,
// asymmetric and transitive, and versions that are neither newer nor older
// than each other compare alike with any third one.
#include <array>

#include "fuzz/fuzz_check.hpp"
#include "updater/update_offer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvane::is_newer_version;
  const auto lines =
      quorvane::fuzz::split(quorvane::fuzz::as_text(data, size), '\n');
  const std::array<std::string_view, 3> versions = {
      lines[0], lines.size() > 1 ? lines[1] : "",
      lines.size() > 2 ? lines[2] : ""};
  // older[i][j]: versions[j] is newer than versions[i].
  std::array<std::array<bool, 3>, 3> older{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      older[i][j] = is_newer_version(versions[i], versions[j]);
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    FUZZ_CHECK(!older[i][i]);
    for (size_t j = 0; j < 3; ++j) {
      FUZZ_CHECK(!(older[i][j] && older[j][i]));
      for (size_t k = 0; k < 3; ++k) {
        if (older[i][j] && older[j][k]) FUZZ_CHECK(older[i][k]);
        if (!older[i][j] && !older[j][i]) {
          FUZZ_CHECK(older[i][k] == older[j][k]);
          FUZZ_CHECK(older[k][i] == older[k][j]);
        }
      }
    }
  }
  return 0;
}
