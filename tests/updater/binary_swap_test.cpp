/*
 * Runs apply_binary_swap() on small text files that play the builds in a temporary folder, and
 * checks the outcome by message, file contents and the exact set of names left behind. The fixture
 * sets up one installed build, and its helpers make a context, swap a build in and compare the
 * folder. The tests cover the swap and its backup, refused versions and digests, rollback, planted
 * files and links, odd names, and waiting on the update lock. A context remembers the version it
 * installed, so tests of successive versions keep one context while others make a new one for each
 * swap.
 */
#include "updater/binary_swap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::LockHolder;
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
    names.insert(platform::path_to_utf8(entry.path().filename()));
  }
  return names;
}

// The swap runs in this process, so a test can work out beforehand the names it will use: for
// process 4242 the staging file is ".update_new_4242.tmp".
std::string process_name(const std::string& stem) {
  return stem + std::to_string(platform::current_process_id()) + ".tmp";
}

std::string staging_name() { return process_name(".update_new_"); }

class BinarySwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executable_ = dir_.path() / "quorvane";
    write_file(executable_, PREVIOUS_BUILD);
    // Owner all, group read and execute, others nothing: bits a newly written file is unlikely to
    // have, so a swap that failed to carry them over would show.
    fs::permissions(executable_, fs::perms(0750));
    // What the system made of that: Windows files keep only a read-only
    // mark.
    permissions_ = fs::status(executable_).permissions();
  }

  // Each call makes a new context at version 1.0.0 that writes to the fixture's two streams. An
  // empty `executable` means the fixture's own.
  std::shared_ptr<UpdateContext> context(
      const fs::path& executable = {},
      std::function<std::error_code(const fs::path&, const fs::path&)> replace =
          {},
      std::chrono::seconds lock_timeout = std::chrono::seconds(60)) {
    UpdateContextOptions options;
    options.executable_path = executable.empty() ? executable_ : executable;
    options.out = &out_;
    options.err = &err_;
    options.replace_file = std::move(replace);
    options.lock_timeout = lock_timeout;
    return UpdateContext::create("1.0.0", HttpClient(), std::move(options))
        .value();
  }

  // Swaps `build` in as version `version` on `ctx`.
  Result<void> swap(UpdateContext& ctx, const std::string& build,
                    const std::string& version = "1.0.1") {
    // The digest is taken from the build itself, so it matches; a test of wrong digests has to
    // call apply_binary_swap() directly.
    return apply_binary_swap(ctx, build_of(build), sha256_hex(build), version);
  }

  std::string success_line(const fs::path& executable) const {
    return "[OTA UPDATER] Atomic binary swap successful. Updated binary in "
           "place: " +
           platform::path_to_utf8(executable) + "\n";
  }

  // The folder holds exactly the executable with `build` and, when given,
  // the backup with `backup`, and nothing else.
  void expect_folder(const std::string& build,
                     const std::optional<std::string>& backup,
                     std::set<std::string> others = {}) const {
    // Names are compared as a whole set, so without `backup` a quorvane.old in the folder fails
    // the check, as does a forgotten staging or lock file unless `others` names it.
    EXPECT_EQ(read_file(executable_), build);
    others.insert("quorvane");
    if (backup) {
      EXPECT_EQ(read_file(dir_.path() / "quorvane.old"), *backup);
      others.insert("quorvane.old");
    }
    EXPECT_EQ(names_in(dir_.path()), others);
  }

  TempDir dir_;
  fs::path executable_;
  fs::perms permissions_ = fs::perms::unknown;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(BinarySwapTest, PutsTheNewBuildInPlaceAndKeepsThePreviousOne) {
  auto swapped = swap(*context(), NEW_BUILD);
  ASSERT_TRUE(swapped.has_value()) << swapped.error().message();
  EXPECT_EQ(out_.str(), success_line(executable_));
  expect_folder(NEW_BUILD, PREVIOUS_BUILD);
  // The new build keeps the executable's permission bits.
  EXPECT_EQ(fs::status(executable_).permissions(), permissions_);
}

TEST_F(BinarySwapTest, SecondSwapReplacesTheFirstBackup) {
  auto ctx = context();
  ASSERT_TRUE(swap(*ctx, NEW_BUILD, "1.0.1"));
  const std::string newest = "newest build\n";
  ASSERT_TRUE(swap(*ctx, newest, "1.0.2"));
  expect_folder(newest, NEW_BUILD);
}

TEST_F(BinarySwapTest, NeverInstallsAVersionNotNewerThanTheInstalledOne) {
  auto ctx = context();
  ASSERT_TRUE(swap(*ctx, "1.4.0 build\n", "1.4.0"));
  EXPECT_EQ(ctx->installed_version(), "1.4.0");
  // "v1.4" is refused too: the prefix and the missing third number do not make it newer than
  // 1.4.0.
  for (const std::string version : {"1.3.0", "1.4.0", "v1.4"}) {
    SCOPED_TRACE(version);
    auto swapped = swap(*ctx, version + " build\n", version);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error().message(),
              "Available version '" + version +
                  "' is not newer than current '1.4.0'");
    // The backup still holds the build from before the one swap that
    // succeeded.
    expect_folder("1.4.0 build\n", PREVIOUS_BUILD);
  }
}

TEST_F(BinarySwapTest, RechecksTheDigestWithoutTrimming) {
  std::string digest = sha256_hex(NEW_BUILD);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string expected;
    bool accepted;
  };
  // The accepted case has to stay last: it leaves a quorvane.old behind, and a refused case after
  // it would fail its check that no backup exists. The refused ones differ from the digest by a
  // blank, a line end or a missing digit, or are another build's digest or empty; the capitals
  // show that letter case does not count.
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
        apply_binary_swap(*context(), build_of(NEW_BUILD), c.expected, "1.0.1");
    EXPECT_EQ(swapped.has_value(), c.accepted);
    if (c.accepted) continue;
    EXPECT_EQ(swapped.error().message(),
              "Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                  c.expected + ", Got: " + digest);
    expect_folder(PREVIOUS_BUILD, std::nullopt);
  }
}

TEST_F(BinarySwapTest, RollsBackWhenTheFinalRenameFails) {
  write_file(dir_.path() / "quorvane.old", "an earlier backup\n");
  fs::path tried_from;
  // Takes the place of the final rename: it moves nothing, looks at the folder at that moment and
  // reports a failure, which the swap then has to undo.
  auto failing_rename = [&](const fs::path& from, const fs::path& to) {
    tried_from = from;
    EXPECT_EQ(to, executable_);
    // At this moment the staging file is whole, the running build has a
    // second name and the earlier backup is still there.
    EXPECT_EQ(read_file(from), NEW_BUILD);
    EXPECT_EQ(read_file(dir_.path() / process_name(".update_old_")),
              PREVIOUS_BUILD);
    EXPECT_EQ(read_file(dir_.path() / "quorvane.old"), "an earlier backup\n");
    return std::make_error_code(std::errc::permission_denied);
  };
  auto swapped = swap(*context({}, failing_rename), NEW_BUILD);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(
      swapped.error().message(),
      "Failed to swap new binary into place, rolled back: Permission denied");
  // The path would still be empty if the replacement had not been called, so this also proves that
  // the failure came from it.
  EXPECT_EQ(tried_from, dir_.path() / staging_name());
  expect_folder(PREVIOUS_BUILD, "an earlier backup\n");
  EXPECT_EQ(fs::status(executable_).permissions(), permissions_);
  EXPECT_EQ(out_.str(), "");
}

// Every failure the system itself can produce in the folder leaves it as it
// was: no staging file, no second name, the earlier backup untouched.
TEST_F(BinarySwapTest, FailuresLeaveTheFolderAsItWas) {
  struct Case {
    std::string name;
    std::string planted;  // a directory planted under this name
    std::string message;
  };
  const Case cases[] = {
      {"staging name taken", staging_name(),
       "Failed to write new binary to staging path"},
      {"second name taken", process_name(".update_old_"),
       "Failed to rename currently running executable to .old"},
      {"backup name taken", "quorvane.old",
       "Failed to rename currently running executable to .old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path planted = dir_.path() / c.planted;
    fs::create_directory(planted);
    // With something inside, the directory can be neither deleted as a single file nor replaced by
    // renaming a file over it, so the swap cannot clear the name for itself.
    write_file(planted / "occupant", "x");
    // Retried, it fails the same way and still leaves nothing behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto swapped = swap(*context(), NEW_BUILD);
      ASSERT_FALSE(swapped.has_value());
      EXPECT_EQ(swapped.error().message(), c.message);
      EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
      EXPECT_EQ(names_in(dir_.path()),
                (std::set<std::string>{"quorvane", c.planted}));
    }
    fs::remove_all(planted);
  }
}

TEST_F(BinarySwapTest, NeverWritesThroughALinkPlantedAtTheStagingName) {
  fs::path victim = dir_.path() / "victim";
  write_file(victim, "keep me\n");
  if (auto error = testing::make_symbolic_link(victim,
                                               dir_.path() / staging_name())) {
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  auto swapped = swap(*context(), NEW_BUILD);
  ASSERT_TRUE(swapped.has_value()) << swapped.error().message();
  // Writing through the link would change victim, and renaming the link itself into place would
  // leave the executable a link; the checks here rule out both.
  EXPECT_EQ(read_file(victim), "keep me\n");
  EXPECT_EQ(read_file(executable_), NEW_BUILD);
  EXPECT_FALSE(fs::is_symlink(executable_));
}

TEST_F(BinarySwapTest, LeftoverStagingFileIsReplacedNotAppended) {
  // Longer than the 10 bytes of the new build, so writing over it without cutting it short would
  // leave 90 of the x's behind.
  write_file(dir_.path() / staging_name(), std::string(100, 'x'));
  ASSERT_TRUE(swap(*context(), NEW_BUILD));
  expect_folder(NEW_BUILD, PREVIOUS_BUILD);
}

// A bare file name has an empty parent path, so there is no folder in which to put the staging
// file or the backup.
TEST_F(BinarySwapTest, ExecutableWithoutParentIsRefused) {
  auto swapped = swap(*context("quorvane"), NEW_BUILD);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(),
            "Cannot determine parent directory of current executable");
}

TEST_F(BinarySwapTest, BackupNameKeepsTheExecutablesOwnBytes) {
  // Not Unicode: a byte that is not UTF-8 (names of bytes), an unpaired
  // surrogate in its three-byte form (names of UTF-16 units). The backup is
  // still this file's own, never an unrelated one.
  write_file(dir_.path() / "app.old", "unrelated\n");
  for (const std::string name : {"quor\xffvane", "quor\xed\xa0\x80vane"}) {
    SCOPED_TRACE(name);
    const fs::path odd = dir_.path() / platform::path_from_utf8(name);
    if (platform::path_to_utf8(odd.filename()) != name) {
      continue;  // no such name on this system
    }
    std::error_code made;
    fs::copy_file(executable_, odd, made);
    if (made) continue;  // nor on this file system (Wine's, for one)
    ASSERT_TRUE(swap(*context(odd), NEW_BUILD));
    EXPECT_EQ(read_file(odd), NEW_BUILD);
    EXPECT_EQ(read_file(dir_.path() / platform::path_from_utf8(name + ".old")),
              PREVIOUS_BUILD);
    EXPECT_EQ(read_file(dir_.path() / "app.old"), "unrelated\n");
  }
}

TEST_F(BinarySwapTest, ConcurrentSwapsRunOneAtATime) {
  auto ctx = context();
  Runtime runtime;
  std::vector<std::string> builds;
  std::vector<std::future<Result<void>>> swaps;
  for (int i = 1; i <= 6; ++i)
    builds.push_back("build " + std::to_string(i) + "\n");
  // The tasks refer to `builds`, which is filled before the first one starts and not changed
  // again, while each has its own copy of `i`.
  for (size_t i = 0; i < builds.size(); ++i) {
    swaps.push_back(runtime.spawn([this, ctx, &builds, i] {
      return swap(*ctx, builds[i], "1.0." + std::to_string(i + 1));
    }));
  }
  // Whatever order they ran in, each installed only what was newer than the
  // build before it, so the newest is in place and its backup is older.
  int installed = 0;
  // get() waits for its swap, so the checks below see the final state. In the order 3, 1, 6, 2, 4,
  // 5 only 1.0.3 and 1.0.6 are installed, the count is 2 and the backup is build 3; with 6 first
  // the count is 1 and the backup is the previous build.
  for (auto& future : swaps) {
    if (future.get()) ++installed;
  }
  EXPECT_GE(installed, 1);
  EXPECT_EQ(ctx->installed_version(), "1.0.6");
  EXPECT_EQ(read_file(executable_), builds.back());
  const std::string backup = read_file(dir_.path() / "quorvane.old");
  // The range stops before the last build, because the newest is in place and must not be its own
  // backup.
  EXPECT_TRUE(backup == PREVIOUS_BUILD ||
              std::find(builds.begin(), builds.end() - 1, backup) !=
                  builds.end() - 1)
      << backup;
  EXPECT_EQ(names_in(dir_.path()),
            (std::set<std::string>{"quorvane", "quorvane.old"}));
}

TEST_F(BinarySwapTest, WaitsForASwapInAnotherProcess) {
  LockHolder other(dir_.path() / "quorvane.update-lock");
  auto ctx = context();
  auto swapped_later =
      std::async(std::launch::async, [&] { return swap(*ctx, NEW_BUILD); });
  // A timeout is the wanted result: the swap is still waiting for the lock, and the next check
  // shows it has not touched the executable.
  EXPECT_EQ(swapped_later.wait_for(std::chrono::milliseconds(300)),
            std::future_status::timeout);
  EXPECT_EQ(read_file(executable_), PREVIOUS_BUILD);
  other.release();
  auto swapped = swapped_later.get();
  EXPECT_TRUE(swapped.has_value()) << swapped.error().message();
  // The lock file went with the lock.
  expect_folder(NEW_BUILD, PREVIOUS_BUILD);
}

TEST_F(BinarySwapTest, LockHeldTooLongFailsTheSwapNamingTheStep) {
  const fs::path lock = dir_.path() / "quorvane.update-lock";
  LockHolder other(lock);
  const auto start = std::chrono::steady_clock::now();
  auto swapped = swap(*context({}, {}, std::chrono::seconds(1)), NEW_BUILD);
  // Above the 1 s limit given here but far below the fixture's default of 60 s, so the limit
  // passed in must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(),
            "Failed to take the update lock " +
                platform::path_to_utf8(lock) +
                ": another update held it for more than 1 s");
  // The lock file stays, since `other` still holds it.
  expect_folder(PREVIOUS_BUILD, std::nullopt, {"quorvane.update-lock"});
}

TEST_F(BinarySwapTest, ALockOnTheFolderDoesNotHoldTheSwap) {
  // Any user who can read the folder can lock it; the swap does not care.
  LockHolder anyone(dir_.path());
  auto ctx = context();
  auto swapped_later =
      std::async(std::launch::async, [&] { return swap(*ctx, NEW_BUILD); });
  // Waits for 10 s at most, well under the 60 s the swap may wait for a lock. The holder is let go
  // before the assertion because a failed one returns, and the future's destructor then blocks
  // until the swap has ended.
  const auto status = swapped_later.wait_for(std::chrono::seconds(10));
  anyone.release();  // so that a swap still waiting can end
  ASSERT_EQ(status, std::future_status::ready);
  auto swapped = swapped_later.get();
  EXPECT_TRUE(swapped.has_value()) << swapped.error().message();
  expect_folder(NEW_BUILD, PREVIOUS_BUILD);
}

TEST_F(BinarySwapTest, LockFileOfAnotherUserFailsTheSwapNamingTheStep) {
  const fs::path lock = dir_.path() / "quorvane.update-lock";
  write_file(lock, "");
  if (auto error = testing::give_to_another_user(lock)) {
    GTEST_SKIP() << "no file of another user here: " << error.message();
  }
  auto swapped = swap(*context(), NEW_BUILD);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(),
            "Failed to take the update lock " +
                platform::path_to_utf8(lock) +
                ": the lock file is not a file of this user");
  // The refused lock file is left where it was, and the swap leaves neither a backup nor a staging
  // file beside it.
  expect_folder(PREVIOUS_BUILD, std::nullopt, {"quorvane.update-lock"});
}

}  // namespace
}  // namespace quorvane
