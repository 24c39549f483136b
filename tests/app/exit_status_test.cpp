// How a run ends, in-process: no command line makes a handler of the real
// program fail (the only failing operations, a vote and the guard, never
// fail on what the commands feed them), so the failure path is driven here
// with a stand-in outcome and real files.
#include "app/exit_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/process.hpp"

namespace quorvane {
namespace {

using testing::read_file;
using testing::TempDir;

struct Case {
  std::string name;
  Result<int> outcome;
  bool full_disk;
  int status;
  std::string err;
};

TEST(FinishRun, WritesTheOutputThenNamesEachFailure) {
  const std::string no_space =
      "Error: failed writing to standard output: No space left on device\n";
  const Case cases[] = {
      {"success", 0, false, 0, ""},
      {"help", 2, false, 2, ""},
      {"handler failed", fail("Artifact art_1 not found on blackboard"), false,
       1, "Error: Artifact art_1 not found on blackboard\n"},
      {"disk full", 0, true, 1, no_space},
      {"disk full, rejected", 2, true, 1, no_space},
      {"disk full and handler failed", fail("boom"), true, 1,
       no_space + "Error: boom\n"},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full_disk && !std::filesystem::exists("/dev/full")) continue;
    const std::filesystem::path path =
        c.full_disk ? std::filesystem::path("/dev/full") : dir.path() / "out";
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::ostringstream err;
    EXPECT_EQ(finish_run("[*] first line\n", c.outcome, out, err), c.status);
    std::fclose(out);
    EXPECT_EQ(err.str(), c.err);
    // Lines written before a failure stay.
    if (!c.full_disk) {
      EXPECT_EQ(read_file(path), "[*] first line\n");
    }
  }
}

}  // namespace
}  // namespace quorvane
