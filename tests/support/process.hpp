// Runs a program as a child process and captures what it writes, for tests
// that exercise built binaries end to end. One implementation per system
// (process_posix.cpp, process_windows.cpp); text is UTF-8 throughout.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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
  // Closes standard input after stdin_data, so that the child reads to its
  // end; otherwise it stays open until the child ends.
  bool end_input = false;
  // Redirects standard output to this file instead of capturing it.
  std::optional<std::filesystem::path> stdout_path;
  // Stops reading standard output once this many bytes have come and
  // closes it, as a reader such as `head` does.
  std::optional<size_t> stdout_read_limit;
  // Environment entries ("NAME=value") on top of the test's own; an entry
  // replaces the test's own entry of the same name.
  std::vector<std::string> environment;
  std::chrono::seconds timeout{60};
  // Runs the child as the user nobody (setpriv); only root can. The program
  // and its files must then be reachable by everyone. Linux only.
  bool as_nobody = false;
  // Runs the child under `prlimit --nproc`, so that its user may have at most
  // this many processes and threads at once. The limit does not bind root,
  // so under root this also runs the child as a user id that no process of
  // the machine runs as (the limit counts all of a user's processes).
  // Linux only.
  std::optional<unsigned> max_user_threads;
  // Runs the child under `prlimit --as`, so that its address space may grow
  // to at most this many bytes. Linux only.
  std::optional<size_t> max_memory_bytes;
  // Sends the child the user's interrupt (Ctrl-C) once, this long after it
  // started; std::nullopt never does. Linux only.
  std::optional<std::chrono::milliseconds> interrupt_after;
  // Sends the child the user's interrupt once, as soon as its standard
  // error holds this text. Linux only.
  std::optional<std::string> interrupt_when_err_has;
};

// Runs `program` with `args` (argv[1] onwards) and waits for it to end; a
// child still running after the timeout is killed and reported as such.
// Throws std::invalid_argument for an option this system does not offer
// (see can_control_children).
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
  intptr_t process_ = -1;  // the process id, or a Windows process handle
};

// True when run_process offers as_nobody, max_user_threads,
// max_memory_bytes, interrupt_after and interrupt_when_err_has: on Linux, not
// on Windows.
bool can_control_children();

// True when `argument` can reach a child process byte for byte: anything on
// Linux; on Windows, whose arguments are UTF-16, UTF-8 text and the
// three-byte forms of unpaired surrogates, but no other bytes.
bool can_pass_argument(std::string_view argument);

// Sets the environment variable `name` of this process and of the children
// it starts from now on.
void set_environment(const std::string& name, const std::string& value);

// Makes `link` a symbolic link to `target`; the system's error when it
// cannot (Windows lets only some users make them).
std::error_code make_symbolic_link(const std::filesystem::path& target,
                                   const std::filesystem::path& link);

// True when the test runs as root (never on Windows).
bool is_superuser();

// Gives the file at `path` to another user (nobody); the reason when this
// system or user cannot.
std::error_code give_to_another_user(const std::filesystem::path& path);

// True when a folder without write permission refuses new files from this
// process (not for root; never on Windows, where a folder's read-only mark
// leaves it open).
bool read_only_folders_refuse_writes();

// True when the system describes its errors in the C library's words
// (strerror), as POSIX systems do; Windows has descriptions of its own.
bool errors_read_as_strerror();

// True when the tests run under Wine, whose stand-ins for some Windows
// services differ from Windows: its Schannel, for one, trusts any server
// certificate when it is handed no authority to check it against.
bool under_wine();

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

// std::fopen for a path of this system; nullptr on failure.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `content` to `path`, replacing any file there.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quorvane::testing
