#include "updater/binary_swap.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "tests/support/process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string PREVIOUS_BUILD = "previous build\n";
const std::string NEW_BUILD = "new build\n";

UpdateBuild build_of(const std::string& text) {
  UpdateBuild build;
  build.append(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return build;
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string staging_name() {
  return ".update_new_" + std::to_string(platform::current_process_id()) +
         ".tmp";
}

class BinarySwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executable_ = dir_.path() / "quorvane";
    write_file(executable_, PREVIOUS_BUILD);
    fs::permissions(executable_, fs::perms(0750));
    // What the system made of that: Windows files keep only a read-only
    // mark.
    permissions_ = fs::status(executable_).permissions();
  }

  std::shared_ptr<UpdateContext> context(
      const fs::path& executable = {},
      std::function<std::error_code(const fs::path&, const fs::path&)> replace =
          {}) {
    UpdateContextOptions options;
    options.executable_path = executable.empty() ? executable_ : executable;
    options.out = &out_;
    options.err = &err_;
    options.replace_file = std::move(replace);
    return UpdateContext::create("1.0.0", HttpClient(), std::move(options));
  }

  std::string success_line(const fs::path& executable) const {
    return "[OTA UPDATER] Atomic binary swap successful. Updated binary in "
           "place: " +
           platform::path_to_utf8(executable) + "\n";
  }

  TempDir dir_;
  fs::path executable_;
  fs::perms permissions_ = fs::perms::unknown;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(BinarySwapTest, PutsTheNewBuildInPlaceAndKeepsThePreviousOne) {
  auto swapped =
      apply_binary_swap(*context(), build_of(NEW_BUILD), sha256_hex(NEW_BUILD));
  ASSERT_TRUE(swapped.has_value()) << swapped.error().message();
  EXPECT_EQ(out_.str(), success_line(executable_));
  EXPECT_EQ(read_file(executable_), NEW_BUILD);
  EXPECT_EQ(read_file(dir_.path() / "quorvane.old"), PREVIOUS_BUILD);
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"quorvane", "quorvane.old"}));
  // The new build keeps the executable's permission bits.
  EXPECT_EQ(fs::status(executable_).permissions(), permissions_);
}

TEST_F(BinarySwapTest, SecondSwapReplacesTheFirstBackup) {
  auto ctx = context();
  ASSERT_TRUE(
      apply_binary_swap(*ctx, build_of(NEW_BUILD), sha256_hex(NEW_BUILD)));
  const std::string newest = "newest build\n";
  ASSERT_TRUE(apply_binary_swap(*ctx, build_of(newest), sha256_hex(newest)));
  EXPECT_EQ(read_file(executable_), newest);
  EXPECT_EQ(read_file(dir_.path() / "quorvane.old"), NEW_BUILD);
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"quorvane", "quorvane.old"}));
}

TEST_F(BinarySwapTest, RechecksTheDigestWithoutTrimming) {
  std::string digest = sha256_hex(NEW_BUILD);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string expected;
    bool accepted;
  };
  const Case cases[] = {
      {digest + " ", false},
      {" " + digest, false},
      {digest + "\n", false},
      {digest.substr(0, 63), false},
      {sha256_hex(PREVIOUS_BUILD), false},
      {"", false},
      {upper, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("expected=\"" + c.expected + "\"");
    write_file(executable_, PREVIOUS_BUILD);
    auto swapped =
        apply_binary_swap(*context(), build_of(NEW_BUILD), c.expected);
    EXPECT_EQ(swapped.has_value(), c.accepted);
    if (c.accepted) continue;
    EXPECT_EQ(swapped.error().message(),
              "Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                  c.expected + ", Got: " + digest);
    EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"quorvane"}));
  }
}

TEST_F(BinarySwapTest, RollsBackWhenTheFinalRenameFails) {
  write_file(dir_.path() / "quorvane.old", "an earlier backup\n");
  fs::path tried_from;
  auto failing_rename = [&](const fs::path& from, const fs::path& to) {
    tried_from = from;
    EXPECT_EQ(to, executable_);
    // At this moment the staging file is whole and the backup exists.
    EXPECT_EQ(read_file(from), NEW_BUILD);
    EXPECT_EQ(read_file(dir_.path() / "quorvane.old"), PREVIOUS_BUILD);
    return std::make_error_code(std::errc::permission_denied);
  };
  auto swapped = apply_binary_swap(*context({}, failing_rename),
                                   build_of(NEW_BUILD), sha256_hex(NEW_BUILD));
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(
      swapped.error().message(),
      "Failed to swap new binary into place, rolled back: Permission denied");
  EXPECT_EQ(tried_from, dir_.path() / staging_name());
  EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
  EXPECT_EQ(fs::status(executable_).permissions(), permissions_);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"quorvane"}));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(BinarySwapTest, StagingFileThatCannotBeCreatedLeavesTheExecutable) {
  fs::create_directory(dir_.path() / staging_name());
  write_file(dir_.path() / staging_name() / "occupant", "x");
  auto swapped =
      apply_binary_swap(*context(), build_of(NEW_BUILD), sha256_hex(NEW_BUILD));
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(),
            "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"quorvane", staging_name()}));
}

TEST_F(BinarySwapTest, NeverWritesThroughALinkPlantedAtTheStagingName) {
  fs::path victim = dir_.path() / "victim";
  write_file(victim, "keep me\n");
  if (auto error =
          testing::make_symbolic_link(victim, dir_.path() / staging_name())) {
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  auto swapped =
      apply_binary_swap(*context(), build_of(NEW_BUILD), sha256_hex(NEW_BUILD));
  ASSERT_TRUE(swapped.has_value()) << swapped.error().message();
  EXPECT_EQ(read_file(victim), "keep me\n");
  EXPECT_EQ(read_file(executable_), NEW_BUILD);
  EXPECT_FALSE(fs::is_symlink(executable_));
}

TEST_F(BinarySwapTest, LeftoverStagingFileIsReplacedNotAppended) {
  write_file(dir_.path() / staging_name(), std::string(100, 'x'));
  ASSERT_TRUE(apply_binary_swap(*context(), build_of(NEW_BUILD),
                                sha256_hex(NEW_BUILD)));
  EXPECT_EQ(read_file(executable_), NEW_BUILD);
}

TEST_F(BinarySwapTest, BackupNameThatCannotBeFreedStopsBeforeTheRename) {
  fs::create_directory(dir_.path() / "quorvane.old");
  write_file(dir_.path() / "quorvane.old" / "occupant", "x");
  auto swapped =
      apply_binary_swap(*context(), build_of(NEW_BUILD), sha256_hex(NEW_BUILD));
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(),
            "Failed to rename currently running executable to .old");
  EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
  // The staging file stays behind, whole.
  EXPECT_EQ(read_file(dir_.path() / staging_name()), NEW_BUILD);
}

TEST_F(BinarySwapTest, ExecutableWithoutParentIsRefused) {
  auto swapped = apply_binary_swap(*context("quorvane"), build_of(NEW_BUILD),
                                   sha256_hex(NEW_BUILD));
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(),
            "Cannot determine parent directory of current executable");
}

TEST_F(BinarySwapTest, BackupOfANameThatIsNotUtf8IsCalledApp) {
  // A byte that is not UTF-8 (names of bytes), and an unpaired surrogate in
  // its three-byte form (names of UTF-16 units).
  for (const std::string name : {"quor\xffvane", "quor\xed\xa0\x80vane"}) {
    SCOPED_TRACE(name);
    const fs::path odd = dir_.path() / platform::path_from_utf8(name);
    if (platform::path_to_utf8(odd.filename()) != name) {
      continue;  // no such name on this system
    }
    write_file(odd, PREVIOUS_BUILD);
    ASSERT_TRUE(apply_binary_swap(*context(odd), build_of(NEW_BUILD),
                                  sha256_hex(NEW_BUILD)));
    EXPECT_EQ(read_file(odd), NEW_BUILD);
    EXPECT_EQ(read_file(dir_.path() / "app.old"), PREVIOUS_BUILD);
    fs::remove(odd);
    fs::remove(dir_.path() / "app.old");
  }
}

TEST_F(BinarySwapTest, ConcurrentSwapsRunOneAtATime) {
  auto ctx = context();
  Runtime runtime;
  std::vector<std::string> builds;
  std::vector<std::future<Result<void>>> swaps;
  for (int i = 0; i < 6; ++i)
    builds.push_back("build " + std::to_string(i) + "\n");
  for (const auto& build : builds) {
    swaps.push_back(runtime.spawn([ctx, build] {
      return apply_binary_swap(*ctx, build_of(build), sha256_hex(build));
    }));
  }
  for (auto& swap : swaps) {
    auto swapped = swap.get();
    EXPECT_TRUE(swapped.has_value()) << swapped.error().message();
  }
  std::string final_build = read_file(executable_);
  std::string backup = read_file(dir_.path() / "quorvane.old");
  EXPECT_NE(std::find(builds.begin(), builds.end(), final_build), builds.end());
  EXPECT_NE(final_build, backup);
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"quorvane", "quorvane.old"}));
}

TEST_F(BinarySwapTest, WaitsForASwapInAnotherProcess) {
  // The lock is the one another process would hold on the same folder.
  auto acquired = platform::DirectoryLock::acquire(dir_.path());
  ASSERT_TRUE(acquired.has_value());
  std::optional<platform::DirectoryLock> held(std::move(*acquired));
  auto ctx = context();
  auto swap = std::async(std::launch::async, [&] {
    return apply_binary_swap(*ctx, build_of(NEW_BUILD), sha256_hex(NEW_BUILD));
  });
  EXPECT_EQ(swap.wait_for(std::chrono::milliseconds(300)),
            std::future_status::timeout);
  EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
  held.reset();
  auto swapped = swap.get();
  EXPECT_TRUE(swapped.has_value()) << swapped.error().message();
  EXPECT_EQ(read_file(executable_), NEW_BUILD);
}

}  // namespace
}  // namespace quorvane
