#include "updater/update_context.hpp"

#include <iostream>
#include <utility>

#include "common/platform.hpp"

namespace quorvane {
namespace {

Result<std::filesystem::path> resolve_executable(
    const std::filesystem::path& given) {
  if (!given.empty()) return given;
  auto path = platform::current_executable_path();
  if (!path) {
    return fail("Failed to resolve current running executable path",
                Error(path.error().message()));
  }
  return *path;
}

}  // namespace

void AttemptedVersions::insert(const std::string& version) {
  std::lock_guard lock(mutex_);
  versions_.insert(version);
}

bool AttemptedVersions::contains(const std::string& version) const {
  std::lock_guard lock(mutex_);
  return versions_.count(version) != 0;
}

std::set<std::string> AttemptedVersions::snapshot() const {
  std::lock_guard lock(mutex_);
  return versions_;
}

UpdateContext::UpdateContext(std::string current_version_text,
                             HttpClient client, UpdateContextOptions options,
                             Result<std::filesystem::path> executable)
    : current_version(std::move(current_version_text)),
      http_client(std::move(client)),
      verifying_key_hex(std::move(options.verifying_key_hex)),
      executable_path(std::move(executable)),
      out_(options.out != nullptr ? *options.out : std::cout),
      err_(options.err != nullptr ? *options.err : std::cerr),
      replace_file_(options.replace_file ? std::move(options.replace_file)
                                         : platform::replace_file) {}

std::shared_ptr<UpdateContext> UpdateContext::create(
    std::string current_version, HttpClient http_client,
    UpdateContextOptions options) {
  auto executable = resolve_executable(options.executable_path);
  return std::shared_ptr<UpdateContext>(
      new UpdateContext(std::move(current_version), std::move(http_client),
                        std::move(options), std::move(executable)));
}

void UpdateContext::print_line(const std::string& line) const {
  std::lock_guard lock(console_mutex_);
  out_ << line << '\n' << std::flush;
}

void UpdateContext::print_error_line(const std::string& line) const {
  std::lock_guard lock(console_mutex_);
  err_ << line << '\n' << std::flush;
}

std::error_code UpdateContext::replace_file(
    const std::filesystem::path& from, const std::filesystem::path& to) const {
  return replace_file_(from, to);
}

}  // namespace quorvane
