// Runs a program as a child process and captures what it writes, for tests
// that exercise built binaries end to end. One implementation per system
// (process_posix.cpp, process_windows.cpp); text is UTF-8 throughout.
#pragma once

#include <chrono>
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
  // Redirects standard output to this file instead of capturing it.
  std::optional<std::filesystem::path> stdout_path;
  // Extra environment entries ("NAME=value") on top of the test's own.
  std::vector<std::string> environment;
  std::chrono::seconds timeout{60};
};

// Runs `program` with `args` (argv[1] onwards) and waits for it to end; a
// child still running after the timeout is killed and reported as such.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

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

// True when a folder without write permission refuses new files from this
// process (not for root; never on Windows).
bool read_only_folders_refuse_writes();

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

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `content` to `path`, replacing any file there.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quorvane::testing
