/*
 * Sets up and guards the state that concurrent update tasks share. The key is checked and the
 * executable's path settled before the constructor runs, and the const members it fills are then
 * read without a lock. The recorded versions, the installed version and the console each have
 * their own mutex, and no method here holds two of them at once.
 */
#include "updater/update_context.hpp"

#include <algorithm>
#include <iostream>
#include <span>
#include <utility>

#include "common/platform.hpp"
#include "common/text.hpp"
#include "updater/signature.hpp"
#include "updater/update_offer.hpp"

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

// Equal means that neither is newer: for "1.3" and "1.3.0" the missing third place reads as 0, so
// both calls return false.
bool same_release(std::string_view a, std::string_view b) {
  return !is_newer_version(a, b) && !is_newer_version(b, a);
}

}  // namespace

// Search and insertion share one lock, so when two tasks offer the same new release at once, only
// one gets true. The scan is linear because the set orders by text and keeps "1.3" and "v1.3.0" as
// separate entries.
bool AttemptedVersions::insert(const std::string& version) {
  std::lock_guard lock(mutex_);
  const bool seen = std::any_of(
      versions_.begin(), versions_.end(),
      [&](const std::string& v) { return same_release(v, version); });
  // Stored even when the release was seen before, so snapshot() lists each spelling handed in.
  versions_.insert(version);
  return !seen;
}

bool AttemptedVersions::contains(const std::string& version) const {
  std::lock_guard lock(mutex_);
  return versions_.count(version) != 0;
}

std::set<std::string> AttemptedVersions::snapshot() const {
  std::lock_guard lock(mutex_);
  return versions_;
}

// installed_version_ is copied from the member because the parameter has been moved from by then;
// this relies on current_version being declared first. The streams are held by reference and must
// outlive the context.
UpdateContext::UpdateContext(std::string current_version_text,
                             HttpClient client, UpdateContextOptions options,
                             Result<std::filesystem::path> executable)
    : current_version(std::move(current_version_text)),
      http_client(std::move(client)),
      verifying_key_hex(std::move(options.verifying_key_hex)),
      executable_path(std::move(executable)),
      lock_timeout(options.lock_timeout),
      out_(options.out != nullptr ? *options.out : std::cout),
      err_(options.err != nullptr ? *options.err : std::cerr),
      installed_version_(current_version),
      replace_file_(options.replace_file ? std::move(options.replace_file)
                                         : platform::replace_file) {}

Result<std::shared_ptr<UpdateContext>> UpdateContext::create(
    std::string current_version, HttpClient http_client,
    UpdateContextOptions options) {
  // Checked now rather than after a whole download: a key that cannot
  // verify anything would refuse every build.
  auto key = check_ed25519_public_key(options.verifying_key_hex);
  if (!key) {
    return fail("Invalid release verifying key: " + key.error().message(),
                key.error());
  }
  // A failure here does not fail create(): the error is kept in executable_path for whoever reads
  // it. This must run before options is moved from below.
  auto executable = resolve_executable(options.executable_path);
  return std::shared_ptr<UpdateContext>(
      new UpdateContext(std::move(current_version), std::move(http_client),
                        std::move(options), std::move(executable)));
}

std::string UpdateContext::installed_version() const {
  std::lock_guard lock(installed_mutex_);
  return installed_version_;
}

void UpdateContext::set_installed_version(std::string version) {
  std::lock_guard lock(installed_mutex_);
  installed_version_ = std::move(version);
}

// Escaping comes before the lock, which then covers only the write. Both print methods take the
// same mutex, so lines stay whole even when the two streams lead to one terminal.
void UpdateContext::print_line(const std::string& line) const {
  const std::string shown = escape_control_characters(line);
  std::lock_guard lock(console_mutex_);
  out_ << shown << '\n' << std::flush;
}

void UpdateContext::print_error_line(const std::string& line) const {
  const std::string shown = escape_control_characters(line);
  std::lock_guard lock(console_mutex_);
  err_ << shown << '\n' << std::flush;
}

std::error_code UpdateContext::replace_file(
    const std::filesystem::path& from, const std::filesystem::path& to) const {
  return replace_file_(from, to);
}

}  // namespace quorvane
