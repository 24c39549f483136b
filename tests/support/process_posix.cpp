// Child processes and temporary folders on Linux.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/process.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

// Reads errno at once, so nothing may run between the failed call and this one. Callers whose
// function returns the error number put it in errno first.
[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // With O_CLOEXEC the child loses these descriptors on exec and keeps just the dup2 copies,
    // which do not carry the flag. Otherwise it would hold a write end of its own standard input
    // and never see the input end.
    if (pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // The -1 makes a second close harmless, and run_process also reads it as "this stream is
  // finished".
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// True when a process of the machine runs with `uid` as its real user id.
bool user_id_in_use(uid_t uid) {
  // Where /proc cannot be opened the iterator starts at its end, and the answer is false.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // The process may have ended since the folder was listed; the stream then fails to open and
    // the loop below reads nothing.
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Uid:")) {
        // The line lists several ids, the real one first. From "Uid:\t1000\t0\t0\t0" stoul skips
        // the tab, reads 1000 and stops at the next tab.
        if (std::stoul(line.substr(4)) == uid) return true;
        break;
      }
    }
  }
  return false;
}

// A user id that no process of the machine runs as, for a child held to a
// limit on its user's threads: the limit counts every process of that user,
// so a shared user such as nobody (which a database server of the machine
// may run as) would make the child's result depend on what else runs.
// Derived from this process's id, so that test programs running at once
// never pick the same one.
uid_t unused_user_id() {
  constexpr uid_t FIRST = 0x40000000;
  // Process 1000 starts at 1073741824 + 16000 = 1073757824 and process 1001 sixteen ids later, so
  // each has sixteen candidates before it reaches the next one's start.
  for (uid_t uid = FIRST + static_cast<uid_t>(::getpid()) * 16;; ++uid) {
    if (!user_id_in_use(uid)) return uid;
  }
}

// The command line that runs `program`: under prlimit and setpriv when
// `options` limits the child's threads or memory. A child limited in its
// user's threads runs as a user of its own when the test runs as root.
std::vector<std::string> command_line(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const ProcessOptions& options) {
  std::vector<std::string> storage;
  // The wrappers come first because each one executes what follows its "--". As root with a limit
  // of 8 threads the result is prlimit --nproc=8 -- setpriv --reuid=U --regid=U --clear-groups --
  // program args. The limit is set before the user changes and survives both steps.
  if (options.max_user_threads || options.max_memory_bytes) {
    storage = {"/usr/bin/prlimit"};
    if (options.max_user_threads) {
      storage.push_back("--nproc=" + std::to_string(*options.max_user_threads));
    }
    if (options.max_memory_bytes) {
      storage.push_back("--as=" + std::to_string(*options.max_memory_bytes));
    }
    storage.emplace_back("--");
  }
  // Takes precedence over as_nobody: with both set, the child runs under the unused id.
  if (options.max_user_threads && ::geteuid() == 0) {
    const std::string uid = std::to_string(unused_user_id());
    storage.insert(storage.end(), {"/usr/bin/setpriv", "--reuid=" + uid,
                                   "--regid=" + uid, "--clear-groups", "--"});
  } else if (options.as_nobody) {
    storage.insert(storage.end(), {"/usr/bin/setpriv", "--reuid=65534",
                                   "--regid=65534", "--clear-groups", "--"});
  }
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  return storage;
}

// The test's own environment with the entries of `options` on top.
std::vector<std::string> environment_of(const ProcessOptions& options) {
  auto name_of = [](std::string_view entry) {
    // An entry without "=" counts as a name in full, because substr accepts npos as the length.
    return entry.substr(0, entry.find('='));
  };
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool replaced =
        std::any_of(options.environment.begin(), options.environment.end(),
                    [&](const std::string& own) {
                      // Whole names are compared, so an own entry for PATH leaves an inherited
                      // PATH_INFO alone.
                      return name_of(own) == name_of(*entry);
                    });
    if (!replaced) env_storage.emplace_back(*entry);
  }
  env_storage.insert(env_storage.end(), options.environment.begin(),
                     options.environment.end());
  return env_storage;
}

// Pointers into `texts` for argv or envp, ending in nullptr.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  // The pointers lead into the strings themselves, so `texts` must outlive the spawn call and must
  // not change before it.
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Starts the child, then serves its input, output and errors from a single poll loop until both
// output pipes are closed, and collects the exit status last. Serving them together avoids a
// deadlock in which the child waits on a full output pipe while this side waits to write its
// input.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  Pipe in, out, err;
  int stdout_file = -1;
  if (options.stdout_path) {
    stdout_file = ::open(options.stdout_path->c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stdout_file < 0) throw_errno("open stdout file");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(
      &actions, stdout_file >= 0 ? stdout_file : out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);

  std::vector<std::string> storage = command_line(program, args, options);
  std::vector<char*> argv = pointers_to(storage);
  std::vector<std::string> env_storage = environment_of(options);
  std::vector<char*> envp = pointers_to(env_storage);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, storage.front().c_str(), &actions,
                                  nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (stdout_file >= 0) ::close(stdout_file);
  if (spawned != 0) {
    // posix_spawn returns its error instead of setting errno.
    errno = spawned;
    throw_errno("posix_spawn");
  }
  // The parent must drop its copies of the child's ends: while it held a write end, reading the
  // output would never reach the end. With stdout_path set the child has no copy of the `out`
  // pipe, so its first read reports the end at once.
  in.close_read();
  out.close_write();
  err.close_write();
  // The loop compares the limit only after a read, so a limit of zero has to be handled before it.
  if (options.stdout_read_limit == 0U) out.close_read();

  // Standard input is offered, not forced: the child may never read it, so
  // the rest is written only as the pipe takes it, between reads of the
  // child's output. Unless asked to end the input, the write end stays open
  // until the child ends: data stays waiting.
  std::string_view pending;
  if (options.stdin_data) {
    // Writing to a child that has closed its input now fails with EPIPE instead of killing the
    // test program. The setting covers the whole process and stays in place afterwards.
    signal(SIGPIPE, SIG_IGN);
    fcntl(in.write_end, F_SETFL, O_NONBLOCK);
    pending = *options.stdin_data;
  }
  // Writes until the pipe is full (EAGAIN) or nothing is left, then closes the input if it is to
  // end. Without stdin_data nothing is pending, so the first call closes it straight away.
  const auto feed = [&] {
    while (!pending.empty()) {
      const ssize_t n = ::write(in.write_end, pending.data(), pending.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) pending = {};  // the child closed its input
        break;
      }
      pending.remove_prefix(static_cast<size_t>(n));
    }
    if (pending.empty() && (!options.stdin_data || options.end_input)) {
      in.close_write();
    }
  };
  feed();

  ProcessResult result;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + options.timeout;
  std::optional<std::chrono::steady_clock::time_point> interrupt_at;
  if (options.interrupt_after)
    interrupt_at = started + *options.interrupt_after;
  bool killed = false;
  std::optional<std::string> awaited_err = options.interrupt_when_err_has;
  std::string* sinks[2] = {&result.out, &result.err};
  int* fds[2] = {&out.read_end, &err.read_end};
  while (out.read_end >= 0 || err.read_end >= 0) {
    pollfd polls[3];
    nfds_t count = 0;
    // Maps a slot in `polls` to its stream: 0 is output, 1 errors, 2 input. Closed streams take no
    // slot, so once output is done, slot 0 holds the errors and which[0] is 1.
    int which[3];
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] >= 0) {
        polls[count] = {*fds[i], POLLIN, 0};
        which[count++] = i;
      }
    }
    // An empty pipe is always writable, so polling it with nothing to send would make poll return
    // at once on every turn.
    if (!pending.empty()) {
      polls[count] = {in.write_end, POLLOUT, 0};
      which[count++] = 2;
    }
    const auto now = std::chrono::steady_clock::now();
    if (interrupt_at && now >= *interrupt_at) {
      kill(pid, SIGINT);
      interrupt_at.reset();
    }
    auto wake = deadline;
    if (interrupt_at) wake = std::min(wake, *interrupt_at);
    // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the moment came.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    // What was read up to here stays in the result; the pipes still open are closed by their
    // destructors.
    if (now >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int ready = poll(polls, count, static_cast<int>(left.count()));
    // After an interrupted poll `ready` is negative, so the loop below is skipped and the time
    // left is worked out afresh.
    if (ready < 0 && errno != EINTR) throw_errno("poll");
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
      // A hang-up or error also sets revents, even though it was not asked for. The read below
      // then returns 0 or fails, which closes the stream.
      if (polls[i].revents == 0) continue;
      if (which[i] == 2) {
        feed();
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[which[i]]->append(buffer, static_cast<size_t>(n));
        // Searches everything received so far, so a text split over two reads is still found. The
        // reset keeps the interrupt to a single one.
        if (which[i] == 1 && awaited_err &&
            result.err.find(*awaited_err) != std::string::npos) {
          kill(pid, SIGINT);
          awaited_err.reset();
        }
      }
      // The limit stops further reading but trims nothing: with a limit of 10, a first read of
      // 4096 bytes is kept whole.
      const bool read_enough = which[i] == 0 && options.stdout_read_limit &&
                               result.out.size() >= *options.stdout_read_limit;
      if (read_enough || (n <= 0 && (n == 0 || errno != EINTR))) {
        ::close(*fds[which[i]]);
        *fds[which[i]] = -1;
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid");
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGKILL, signal 9, reports 137.
    result.exit_code = 128 + WTERMSIG(status);
  }
  if (killed) result.err += "\n[test harness: killed after timeout]";
  return result;
}

// Uses no pipes: with all three streams on /dev/null the program can neither wait for input nor
// block on output that nobody reads. Of the options, only those that shape the command line and
// the environment are used here.
BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
  std::vector<std::string> storage = command_line(program, args, options);
  std::vector<char*> argv = pointers_to(storage);
  std::vector<std::string> env_storage = environment_of(options);
  std::vector<char*> envp = pointers_to(env_storage);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, storage.front().c_str(), &actions,
                                  nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    throw_errno("posix_spawn");
  }
  process_ = pid;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

// The process id stays reserved until waitpid has collected the child, so the kill cannot hit an
// unrelated process even if the program ended long ago. Setting -1 afterwards makes later calls,
// such as the destructor's, do nothing.
void BackgroundProcess::stop() {
  if (process_ < 0) return;
  const auto pid = static_cast<pid_t>(process_);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX")
          .string();
  // mkdtemp creates the folder and writes its final name over the X's, so it needs the string's
  // own buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw_errno("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Both calls below report through this, because an exception leaving a destructor would end the
  // program.
  std::error_code ignored;
  // Tests may have removed write permission to provoke failures.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Replaces an existing value. environment_of reads the environment at every start, so children
// started later receive it.
void set_environment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool can_control_children() { return true; }

bool can_pass_argument(std::string_view) { return true; }

std::error_code make_symbolic_link(const std::filesystem::path& target,
                                   const std::filesystem::path& link) {
  std::error_code error;
  // The target need not exist; a dangling link is created without an error.
  std::filesystem::create_symlink(target, link, error);
  return error;
}

bool is_superuser() { return ::geteuid() == 0; }

std::error_code give_to_another_user(const std::filesystem::path& path) {
  if (!is_superuser())
    return std::make_error_code(std::errc::operation_not_permitted);
  return ::chown(path.c_str(), 65534, 65534) == 0
             ? std::error_code()
             : std::error_code(errno, std::generic_category());
}

// Root passes over the permission bits of folders, so a test that relies on a refusal has to ask
// here first.
bool read_only_folders_refuse_writes() { return !is_superuser(); }

bool errors_read_as_strerror() { return true; }

bool under_wine() { return false; }

}  // namespace quorvane::testing
