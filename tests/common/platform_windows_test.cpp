// The Windows platform layer on real files: its file calls, its lock against
// another holder, and its UTF-8 names (platform_posix_test.cpp holds the POSIX
// layer's tests, with POSIX tools as the other parties).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "common/platform.hpp"
#include "common/text.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scratch_volume.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Names go through `path_to_utf8` because `path::string()` on Windows converts to the active code
// page, which cannot hold every name.
std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(platform::path_to_utf8(entry.path().filename()));
  }
  return names;
}

// The span borrows the string's bytes, so the string has to stay alive as long as the span is
// used.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Utf8Names, CarryEveryUtf16NameBothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
    bool valid;
  };
  // Unpaired surrogates take the three-byte form of their number: 0xd800 becomes ed a0 80. That is
  // not valid UTF-8, yet it must survive both conversions, since Windows allows such names. The
  // literals are split before "b" because a hex escape would otherwise take it in as another
  // digit.
  const Case cases[] = {
      {"caf\xc3\xa9", L"caf\u00e9", true},
      {"\xe2\x86\x92", L"\u2192", true},
      {"\xf0\x9d\x84\x9e", L"\xd834\xdd1e", true},  // a surrogate pair
      {"a\xed\xa0\x80"
       "b",
       L"a\xd800"
       L"b",
       false},                             // unpaired, high
      {"\xed\xbf\xbf", L"\xdfff", false},  // unpaired, low
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const fs::path path = platform::path_from_utf8(c.utf8);
    EXPECT_TRUE(path.native() == c.utf16);
    EXPECT_EQ(platform::path_to_utf8(path), c.utf8);
    EXPECT_EQ(is_valid_utf8(c.utf8), c.valid);
  }
  // A byte that starts no sequence has no UTF-16 form: U+FFFD stands in.
  EXPECT_TRUE(platform::path_from_utf8("\xff").native() == L"\xfffd");
}

TEST(FileLock, IsExclusiveAndLeavesNothingBehind) {
  // Declared first and so destroyed last: the locks below are released before the folder is
  // cleaned up.
  TempDir dir;
  const fs::path path = dir.path() / "app.update-lock";
  {
    auto lock = platform::FileLock::acquire(path, std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_TRUE(fs::exists(path));
    // Windows locks belong to handles: another one is kept out as another
    // process would be.
    auto second =
        platform::FileLock::acquire(path, std::chrono::milliseconds(200));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::timed_out);
  }
  // The block has ended, so the first lock is released; the refused second attempt must not have
  // left a file either.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
  auto again = platform::FileLock::acquire(path, std::chrono::seconds(1));
  EXPECT_TRUE(again.has_value());
}

TEST(FileLock, WaitsForAnotherHolderOnlyAsLongAsItIsTold) {
  TempDir dir;
  const fs::path path = dir.path() / "app.update-lock";
  // The clock starts right after this line, so the test relies on the holder having the lock once
  // its constructor returns.
  testing::LockHolder holder(path);
  const auto start = std::chrono::steady_clock::now();
  auto lock = platform::FileLock::acquire(path, std::chrono::milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), std::errc::timed_out);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  // The limits allow for a slow machine but still fail a call that ignores its timeout.
  EXPECT_LT(waited, std::chrono::seconds(5));
  holder.release();
  // The lock is a temporary, gone at the end of this statement.
  EXPECT_TRUE(platform::FileLock::acquire(path, std::chrono::seconds(5)));
}

TEST(FileLock, NeverGoesThroughALink) {
  if (testing::under_wine()) {
    GTEST_SKIP() << "Wine follows links where Windows is told not to";
  }
  TempDir dir;
  const fs::path path = dir.path() / "app.update-lock";
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "keep me\n");
  // Making a symbolic link on Windows needs a privilege or developer mode, so a failure here skips
  // the test and says nothing about the lock.
  if (auto error = testing::make_symbolic_link(victim, path)) {
    GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
  }
  auto lock = platform::FileLock::acquire(path, std::chrono::milliseconds(100));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), std::errc::too_many_symbolic_link_levels);
  // The file behind the link must keep its content, which shows that the refused call did not
  // write through it.
  EXPECT_EQ(read_file(victim), "keep me\n");
}

TEST(WriteNewFile, WritesAFreshFile) {
  TempDir dir;
  const fs::path source = dir.path() / "program";
  write_file(source, "program\n");
  const fs::path path = dir.path() / "staging";
  // Longer than the 20 bytes written below, so a leftover that was only overwritten from its start
  // would show.
  write_file(path, std::string(100, 'x'));  // a leftover goes first
  const std::string content = "new build\n";
  const std::span<const uint8_t> pieces[] = {bytes_of(content),
                                             bytes_of(content)};
  // `source` is handed over as the call requires, but unlike the POSIX test this one checks only
  // the content.
  ASSERT_FALSE(platform::write_new_file(path, pieces, source));
  EXPECT_EQ(read_file(path), content + content);
}

TEST(WriteNewFile, RemovesAHalfWrittenFile) {
  auto volume =
      testing::ScratchVolume::make(testing::ScratchVolume::Kind::Full, 0);
  // Not every machine can provide such a volume, so the test is skipped with the reason given.
  if (!volume) GTEST_SKIP() << volume.error();
  const fs::path source = volume->folder() / "program";
  write_file(source, "program\n");
  // The source has to be written before this call, as the write after it is expected to find no
  // space left.
  ASSERT_TRUE(volume->seal());
  const fs::path path = volume->folder() / "staging";
  const std::string content(1 << 20, 'b');
  const std::span<const uint8_t> pieces[] = {bytes_of(content)};
  const std::error_code error = platform::write_new_file(path, pieces, source);
  EXPECT_EQ(error, std::errc::no_space_on_device) << error.message();
  // The name must be gone after the failure, so that a later step cannot mistake part of a build
  // for a whole one.
  EXPECT_FALSE(fs::exists(path));
}

TEST(SwapSteps, KeepReplaceAndRestore) {
  TempDir dir;
  const fs::path executable = dir.path() / "app";
  const fs::path staging = dir.path() / "staging";
  const fs::path kept = dir.path() / "kept";
  write_file(executable, "previous\n");
  write_file(staging, "new\n");

  // Windows moves the build to its kept name.
  ASSERT_FALSE(platform::keep_as_backup(executable, kept));
  EXPECT_EQ(read_file(kept), "previous\n");
  // The move left the name `app` free. A file is put there again so that the next call has
  // something to keep, and its refusal can only come from `kept` being taken.
  write_file(executable, "in the way\n");
  EXPECT_EQ(platform::keep_as_backup(executable, kept), std::errc::file_exists);

  // The restore must replace the file that now stands at the destination and use up the kept name,
  // as the listing shows.
  ASSERT_FALSE(platform::restore_backup(kept, executable));
  EXPECT_EQ(read_file(executable), "previous\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app", "staging"}));

  ASSERT_FALSE(platform::keep_as_backup(executable, kept));
  // The build has been moved away, so this call has to work where the destination does not exist.
  ASSERT_FALSE(platform::replace_file(staging, executable));
  EXPECT_EQ(read_file(executable), "new\n");
  // This time the new build stands at the destination and gives way to the previous one.
  ASSERT_FALSE(platform::restore_backup(kept, executable));
  EXPECT_EQ(read_file(executable), "previous\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app"}));

  // A directory cannot be replaced by a file; both names stay as they were.
  fs::create_directory(dir.path() / "app.old");
  write_file(dir.path() / "app.old" / "occupant", "x");
  // True means an error came back, as it should for a destination that is a folder with something
  // in it.
  EXPECT_TRUE(platform::replace_file(executable, dir.path() / "app.old"));
  EXPECT_EQ(read_file(executable), "previous\n");
}

}  // namespace
}  // namespace quorvane
