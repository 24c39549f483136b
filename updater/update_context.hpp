// The context that update offers are handed through: the running version,
// the HTTP client, the versions already offered, the key releases must be
// signed with, the file to replace and where the updater's lines go. A
// context is shared between the tasks that run offers and whoever hands them
// over; every member is safe to use from several threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.hpp"
#include "updater/http_client.hpp"

namespace quorvane {

// The public half of the key that signs this program's releases.
inline constexpr std::string_view RELEASE_VERIFYING_KEY_HEX =
    "c58d16b2bc68f24ab7777aeda195ecf8be06e4b9f1798b0001613f9009944916";

// The versions of every offer a context has been handed, whatever became of
// them.
class AttemptedVersions {
 public:
  // Records `version`. Returns false when a version that names the same
  // release had been recorded before: the same numbers once is_newer_version
  // has read them, so "1.3" and "v1.3.0" are one release.
  bool insert(const std::string& version);
  bool contains(const std::string& version) const;
  std::set<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> versions_;
};

struct UpdateContextOptions {
  // The key that release signatures must verify under.
  std::string verifying_key_hex = std::string(RELEASE_VERIFYING_KEY_HEX);
  // The file to replace; by default the running program's executable.
  std::filesystem::path executable_path;
  // How long a swap waits while another process swaps the same file.
  std::chrono::seconds lock_timeout{60};
  // Where the updater's progress and failure lines go.
  std::ostream* out = nullptr;  // std::cout when null
  std::ostream* err = nullptr;  // std::cerr when null
  // The swap's final rename; replaced only by tests that need it to fail.
  std::function<std::error_code(const std::filesystem::path&,
                                const std::filesystem::path&)>
      replace_file;
};

// What the updater needs to run offers: made once, shared by pointer.
class UpdateContext {
 public:
  // Checks the verifying key, and resolves the executable's path now, once,
  // so that later updates target the program's own name and never a backup
  // the system may report instead. Returns an error when the key is not a
  // usable Ed25519 public key.
  static Result<std::shared_ptr<UpdateContext>> create(
      std::string current_version, HttpClient http_client,
      UpdateContextOptions options = {});

  const std::string current_version;
  const HttpClient http_client;
  AttemptedVersions attempted_versions;
  const std::string verifying_key_hex;
  // The path to replace, or the error met while resolving it.
  const Result<std::filesystem::path> executable_path;
  const std::chrono::seconds lock_timeout;

  // The version of the build at the executable's path: current_version until
  // a swap succeeds, then the version that swap installed.
  std::string installed_version() const;
  void set_installed_version(std::string version);

  // Writes one whole line to the output or error stream, with its control
  // characters escaped (escape_control_characters), so that text from an
  // offer can neither forge lines nor drive the terminal. Lines from
  // concurrent tasks never interleave.
  void print_line(const std::string& line) const;
  void print_error_line(const std::string& line) const;

  std::error_code replace_file(const std::filesystem::path& from,
                               const std::filesystem::path& to) const;

 private:
  UpdateContext(std::string current_version, HttpClient http_client,
                UpdateContextOptions options,
                Result<std::filesystem::path> executable_path);

  std::ostream& out_;
  std::ostream& err_;
  mutable std::mutex console_mutex_;
  mutable std::mutex installed_mutex_;
  std::string installed_version_;
  std::function<std::error_code(const std::filesystem::path&,
                                const std::filesystem::path&)>
      replace_file_;
};

}  // namespace quorvane
