// The platform layer's file calls on real files, and its lock against real
// processes: flock(1) for another holder, setpriv(1) for another user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/platform.hpp"
#include "tests/support/process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProcess;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// Returns the bare names as a set, so a test can compare a folder's whole content whatever order
// the iterator gives. This is how the tests below show that no temporary or lock file stays
// behind.
std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The span only points into `text`, so the string must outlive it; do not pass a temporary whose
// span is kept.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Waits until `path` exists, for a process started in the background.
bool appears(const fs::path& path) {
  // Up to 200 sleeps of 10 ms make a limit of about two seconds. The check after the loop also
  // catches a file that came during the last sleep.
  for (int i = 0; i < 200 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fs::exists(path);
}

TEST(FileLock, IsPrivateToItsUserAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path path = dir.path() / "app.update-lock";
  {
    // The lock lives only in this inner block, so the check after the block sees the folder once
    // the lock has been released.
    auto lock = platform::FileLock::acquire(path, std::chrono::seconds(1));
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    // The mask drops the file type bits that `st_mode` also carries.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(file.st_uid, ::geteuid());
    // Only root can switch to another user, so this part is passed over for an ordinary one.
    if (::geteuid() == 0) {
      // Another user cannot even open it, let alone lock it.
      fs::permissions(dir.path(), fs::perms(0755));
      const auto other = run_process(
          "/usr/bin/setpriv",
          {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/flock",
           "--nonblock", path.string(), "/bin/true"});
      EXPECT_NE(other.exit_code, 0);
      // A non-zero exit alone would prove little: flock also fails under `--nonblock` when the
      // lock is merely held. The folder was opened to all above, so this message has to come from
      // the lock file itself.
      EXPECT_NE(other.err.find("Permission denied"), std::string::npos)
          << other.err;
    }
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

TEST(FileLock, WaitsForAnotherHolderOnlyAsLongAsItIsTold) {
  TempDir dir;
  const fs::path path = dir.path() / "app.update-lock";
  const fs::path ready = dir.path() / "holding";
  // One process holds it: the shell opens the file, flock(1) locks that
  // open file, and the shell becomes sleep with the file still open.
  BackgroundProcess holder(
      "/bin/sh",
      {"-c", "exec 9>>'" + path.string() + "' && flock 9 && touch '" +
                 ready.string() + "' && exec sleep 30"});
  // The shell touches `ready` only after flock has succeeded. Without this wait the test could
  // take the lock before the holder does.
  ASSERT_TRUE(appears(ready));

  const auto start = std::chrono::steady_clock::now();
  auto lock = platform::FileLock::acquire(path, std::chrono::milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), std::errc::timed_out);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  // The upper limit lies far below the holder's 30 seconds of sleep, so a call that simply waited
  // for the holder to finish would fail here.
  EXPECT_LT(waited, std::chrono::seconds(5));

  // Once the holder is gone the lock is had at once.
  holder.stop();
  auto after = platform::FileLock::acquire(path, std::chrono::seconds(5));
  EXPECT_TRUE(after.has_value());
}

TEST(FileLock, RefusesAFileThatIsNotAPlainFileOfThisUser) {
  TempDir dir;
  const fs::path path = dir.path() / "app.update-lock";
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "keep me\n");
  // The link leads to a plain file of this same user, so the link itself is the only ground for
  // refusing.
  fs::create_symlink(victim, path);
  auto through_link =
      platform::FileLock::acquire(path, std::chrono::milliseconds(100));
  ASSERT_FALSE(through_link.has_value());
  // This is ELOOP, the error open(2) gives for a link when told not to follow one.
  EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_file(victim), "keep me\n");
  fs::remove(path);

  ::mkfifo(path.c_str(), 0600);
  // Opening a FIFO can block until its other end is opened, so getting an answer here also shows
  // that the call does not hang on one.
  auto fifo = platform::FileLock::acquire(path, std::chrono::milliseconds(100));
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), std::errc::operation_not_permitted);
  fs::remove(path);

  // The link and FIFO checks above have already run for every user; only the rest is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  write_file(path, "");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  // With a mode that lets everyone read and write, the owner is what is left to refuse.
  fs::permissions(path, fs::perms(0666));
  auto foreign =
      platform::FileLock::acquire(path, std::chrono::milliseconds(100));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), std::errc::operation_not_permitted);
  // A refused file must not be removed, as it belongs to someone else.
  EXPECT_TRUE(fs::exists(path));
}

TEST(WriteNewFile, WritesAFreshFileWithThePermissionsOfAnother) {
  TempDir dir;
  const fs::path source = dir.path() / "program";
  write_file(source, "program\n");
  // An unusual mode, so that a match at the end cannot come from the defaults of a newly created
  // file.
  fs::permissions(source, fs::perms(0751));
  const fs::path path = dir.path() / "staging";
  // At 100 bytes the leftover is longer than the 20 bytes written below, so any rest of it would
  // show in the comparison.
  write_file(path, std::string(100, 'x'));  // a leftover goes first
  const std::string content = "new build\n";
  const std::span<const uint8_t> pieces[] = {bytes_of(content),
                                             bytes_of(content)};
  // The call returns a `std::error_code`, which is false on success; the same reading holds for
  // the other platform calls checked with ASSERT_FALSE on their plain result.
  ASSERT_FALSE(platform::write_new_file(path, pieces, source));
  EXPECT_EQ(read_file(path), content + content);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0751));
}

TEST(WriteNewFile, RemovesAHalfWrittenFile) {
  TempDir dir;
  const fs::path source = dir.path() / "program";
  write_file(source, "program\n");
  const fs::path path = dir.path() / "staging";
  // 1 MiB is 16 times the limit set in the child, so the write is sure to run into it.
  const std::string content(1 << 20, 'b');
  const std::span<const uint8_t> pieces[] = {bytes_of(content)};
  // A child whose files may not grow past 64 KiB: the write fails half way,
  // as on a full disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it holds for the whole process and would otherwise bind
  // the later tests too. SIGXFSZ is ignored because its default action kills the process; once
  // ignored, the write returns EFBIG instead.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports through its exit code alone. It leaves by `_exit`, which runs no
    // destructors, so its copy of `dir` cannot touch the folder that the parent has yet to
    // examine.
    const std::error_code error =
        platform::write_new_file(path, pieces, source);
    ::_exit(error == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case its exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"program"});
}

TEST(WritePrivateFile, ReplacesInOneStepReadableByItsOwnerAlone) {
  TempDir dir;
  const fs::path path = dir.path() / "secret";
  write_file(path, "old\n");
  // The old file is readable by all, so the 0600 found below cannot have been carried over from
  // it.
  fs::permissions(path, fs::perms(0644));
  const std::string content = "new secret\n";
  ASSERT_FALSE(platform::write_private_file(path, content));
  EXPECT_EQ(read_file(path), content);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"secret"});
}

TEST(WritePrivateFile, LeavesTheFileAsItWasWhenTheWriteFails) {
  TempDir dir;
  const fs::path path = dir.path() / "secret";
  write_file(path, "old\n");
  // A child whose files may not grow past 64 KiB: the write fails half way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Built after the fork, since only the child needs it; the old file was written before the
    // limit applied.
    const std::string content(1 << 20, 's');
    const std::error_code error = platform::write_private_file(path, content);
    ::_exit(error == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
  // The old content must be whole, which rules out truncating or writing the file in place.
  EXPECT_EQ(read_file(path), "old\n");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"secret"});
}

TEST(UserStateFolder, UnderXdgStateHomeElseHomeMadeForItsUserAlone) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string state = (dir.path() / "state").string();
  // Only `home` is made here. `state` does not exist yet, so the first case needs the missing
  // parent folder created as well.
  fs::create_directory(home);
  // The variables as they were go back at the end, whatever happens.
  struct Restore {
    ~Restore() {
      // NOLINTBEGIN(concurrency-mt-unsafe): this test starts no thread.
      for (const auto& [name, value] : saved) {
        // An empty optional means the variable was not set, which differs from being set to an
        // empty string.
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      // NOLINTEND(concurrency-mt-unsafe)
    }
    // Filled for both names before the first change. The destructor also runs when an ASSERT
    // leaves the test early.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  } restore;
  for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): this test starts no thread.
    const char* value = std::getenv(name);
    // The value is copied into a string because a later `setenv` may invalidate the pointer that
    // `getenv` returned.
    restore.saved.emplace_back(
        name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct Case {
    const char* xdg_state_home;  // nullptr: unset
    fs::path folder;
  };
  // A relative XDG_STATE_HOME counts as unset and falls back to HOME. The second case creates that
  // folder, so the third one meets it already there and must accept it.
  for (const Case& c : {
           Case{state.c_str(), fs::path(state) / "quorvane"},
           Case{"relative/is/ignored",
                fs::path(home) / ".local/state/quorvane"},
           Case{nullptr, fs::path(home) / ".local/state/quorvane"},
       }) {
    SCOPED_TRACE(c.xdg_state_home == nullptr ? "unset" : c.xdg_state_home);
    // NOLINTBEGIN(concurrency-mt-unsafe): this test starts no thread.
    ::setenv("HOME", home.c_str(), 1);
    if (c.xdg_state_home == nullptr) {
      ::unsetenv("XDG_STATE_HOME");
    } else {
      ::setenv("XDG_STATE_HOME", c.xdg_state_home, 1);
    }
    // NOLINTEND(concurrency-mt-unsafe)
    const auto folder = platform::user_state_folder();
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, c.folder);
    EXPECT_EQ(fs::status(*folder).permissions(), fs::perms(0700));
  }
  // The folders made on the way must be private too, not just the last one.
  EXPECT_EQ(fs::status(fs::path(home) / ".local").permissions(),
            fs::perms(0700));
}

TEST(SwapSteps, KeepReplaceAndRestore) {
  TempDir dir;
  const fs::path executable = dir.path() / "app";
  const fs::path staging = dir.path() / "staging";
  const fs::path kept = dir.path() / "kept";
  write_file(executable, "previous\n");
  write_file(staging, "new\n");

  ASSERT_FALSE(platform::keep_as_backup(executable, kept));
  EXPECT_EQ(read_file(kept), "previous\n");
  // The kept name is taken, so a second call must refuse and not overwrite the backup.
  EXPECT_EQ(platform::keep_as_backup(executable, kept), std::errc::file_exists);

  // Undone before the new build went in: only the kept name goes.
  ASSERT_FALSE(platform::restore_backup(kept, executable));
  EXPECT_EQ(read_file(executable), "previous\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app", "staging"}));

  // Undone after it went in: the previous build comes back.
  ASSERT_FALSE(platform::keep_as_backup(executable, kept));
  // The full order of a swap is keep, replace, restore. The replacement moves `staging`, which is
  // why that name is missing from the listing after the restore.
  ASSERT_FALSE(platform::replace_file(staging, executable));
  EXPECT_EQ(read_file(executable), "new\n");
  ASSERT_FALSE(platform::restore_backup(kept, executable));
  EXPECT_EQ(read_file(executable), "previous\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app"}));

  // Two names of one file: the move leaves only the destination.
  fs::create_hard_link(executable, kept);
  // rename(2) does nothing when both names belong to the same file and would leave both in place,
  // so the source name has to be removed in some other way.
  ASSERT_FALSE(platform::replace_file(kept, executable));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app"}));

  // A directory cannot be replaced by a file; both names stay as they were.
  fs::create_directory(dir.path() / "app.old");
  write_file(dir.path() / "app.old" / "occupant", "x");
  // Here an error is expected, so the returned code must be true.
  EXPECT_TRUE(platform::replace_file(executable, dir.path() / "app.old"));
  EXPECT_EQ(read_file(executable), "previous\n");
}

}  // namespace
}  // namespace quorvane
