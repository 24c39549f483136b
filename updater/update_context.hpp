// The context that update offers are handed through: the running version,
// the HTTP client, the versions already offered, the key releases must be
// signed with, the file to replace and where the updater's lines go. A
// context is shared between the tasks that run offers and whoever hands them
// over; every member is safe to use from several threads.
#pragma once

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
  void insert(const std::string& version);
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
  // Resolves the executable's path now, once, so that later updates target
  // the program's own name and never a backup the system may report instead.
  static std::shared_ptr<UpdateContext> create(
      std::string current_version, HttpClient http_client,
      UpdateContextOptions options = {});

  const std::string current_version;
  const HttpClient http_client;
  AttemptedVersions attempted_versions;
  const std::string verifying_key_hex;
  // The path to replace, or the error met while resolving it.
  const Result<std::filesystem::path> executable_path;

  // Writes one whole line to the output or error stream; lines from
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
  std::function<std::error_code(const std::filesystem::path&,
                                const std::filesystem::path&)>
      replace_file_;
};

}  // namespace quorvane
