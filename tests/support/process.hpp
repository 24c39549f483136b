// Runs a program as a child process and captures what it writes, for tests
// that exercise built binaries end to end.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal when killed
  std::string out;     // standard output
  std::string err;     // standard error
};

struct ProcessOptions {
  // Bytes offered on standard input; std::nullopt closes it at once.
  std::optional<std::string> stdin_data;
  // Redirects standard output to this file instead of capturing it.
  std::optional<std::filesystem::path> stdout_path;
  // Environment entries ("NAME=value") on top of the test's own; an entry
  // replaces the test's own entry of the same name.
  std::vector<std::string> environment;
  std::chrono::seconds timeout{60};
  // Runs the child as the user nobody (setpriv); only root can. The program
  // and its files must then be reachable by everyone.
  bool as_nobody = false;
  // Runs the child under `prlimit --nproc`, so that its user may have at most
  // this many processes and threads at once. The limit does not bind root,
  // so under root this also runs the child as nobody.
  std::optional<unsigned> max_user_threads;
  // Sends the child the user's interrupt (Ctrl-C) once, this long after it
  // started; std::nullopt never does.
  std::optional<std::chrono::milliseconds> interrupt_after;
};

// Runs `program` with `args` (argv[1] onwards) and waits for it to end; a
// child still running after the timeout is killed and reported as such.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// A program left running in the background while a test goes on, with
// nothing on standard input and its output discarded. It is killed (by its
// own process id) and waited for when the object goes away.
class BackgroundProcess {
 public:
  // Starts `program`; throws std::system_error when it cannot start.
  BackgroundProcess(const std::filesystem::path& program,
                    const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Kills the program now, if it still runs, and waits for it.
  void stop();

 private:
  int pid_ = -1;
};

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `content` to `path`, replacing any file there.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quorvane::testing
