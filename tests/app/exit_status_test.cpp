// How a run ends, in-process: no command line makes a handler of the real
// program fail (the only failing operations, a vote and the guard, never
// fail on what the commands feed them), so the failure path is driven here
// with a stand-in outcome and real files.
#include "app/cli/exit_status.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/support/process.hpp"
#include "tests/support/scratch_volume.hpp"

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
  // The device that is always full where the system has one, else a file
  // on a full volume.
  std::filesystem::path full = "/dev/full";
  std::optional<testing::ScratchVolume> volume;
  if (!std::filesystem::exists(full)) {
    auto made =
        testing::ScratchVolume::make(testing::ScratchVolume::Kind::Full, 0);
    if (made && made->seal()) {
      volume.emplace(std::move(*made));
      full = volume->folder() / "out";
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full_disk && !volume && !std::filesystem::exists(full)) continue;
    const std::filesystem::path path = c.full_disk ? full : dir.path() / "out";
    std::FILE* file = testing::open_c_file(path, "wb");
    ASSERT_NE(file, nullptr);
    // A writer that says why it failed as the system does.
    const OutputWriter write = [file](std::span<const char> bytes) {
      errno = 0;
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fflush(file);
      return std::error_code(errno, std::generic_category());
    };
    std::ostringstream err;
    EXPECT_EQ(finish_run("[*] first line\n", c.outcome, write, err), c.status);
    EXPECT_EQ(err.str(), c.err);
    std::fclose(file);
    // Lines written before a failure stay.
    if (!c.full_disk) {
      EXPECT_EQ(read_file(path), "[*] first line\n");
    }
  }
}

}  // namespace
}  // namespace quorvane
