#include "updater/binary_swap.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/platform.hpp"
#include "common/text.hpp"
#include "updater/download.hpp"

namespace quorvane {
namespace {

// Swaps in this process, one at a time.
std::mutex swap_mutex;

}  // namespace

Result<void> apply_binary_swap(const UpdateContext& context,
                               const UpdateBuild& build,
                               std::string_view expected_sha256) {
  // The build's digest was taken from the very bytes it holds as they were
  // appended; they are written below as they are. The expected text is
  // deliberately not trimmed here, unlike in the download's check.
  std::string computed = build.digest_hex();
  if (!digests_match(expected_sha256, computed)) {
    return fail("Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                std::string(expected_sha256) + ", Got: " + computed);
  }

  if (!context.executable_path) {
    return fail("Failed to resolve current running executable path",
                context.executable_path.error());
  }
  const std::filesystem::path& executable = *context.executable_path;
  if (!executable.has_parent_path()) {
    return fail("Cannot determine parent directory of current executable");
  }
  const std::filesystem::path directory = executable.parent_path();

  std::lock_guard in_process(swap_mutex);
  auto across_processes = platform::DirectoryLock::acquire(directory);
  if (!across_processes) {
    return fail("Failed to write new binary to staging path",
                Error("cannot lock the executable's folder: " +
                      across_processes.error().message()));
  }

  const std::filesystem::path staging =
      directory / (".update_new_" +
                   std::to_string(platform::current_process_id()) + ".tmp");
  if (auto error =
          platform::write_new_file(staging, build.pieces(), executable)) {
    return fail("Failed to write new binary to staging path",
                Error(error.message()));
  }

  std::string name = executable.has_filename() ? executable.filename().string()
                                               : std::string();
  if (name.empty() || !is_valid_utf8(name)) name = "app";
  const std::filesystem::path backup = directory / (name + ".old");
  (void)platform::remove_file(backup);  // an earlier update's backup

  // The backup is a second name for the running build, so the executable's
  // own name never goes missing; the rename below replaces it in one step.
  if (auto error = platform::link_file(executable, backup)) {
    return fail("Failed to rename currently running executable to .old",
                Error(error.message()));
  }

  if (auto error = context.replace_file(staging, executable)) {
    // The previous build still stands at the path; only its second name and
    // the staging file have to go.
    if (platform::same_file(executable, backup)) {
      (void)platform::remove_file(backup);
    } else {
      (void)platform::replace_file(backup, executable);
    }
    (void)platform::remove_file(staging);
    return fail("Failed to swap new binary into place, rolled back: " +
                error.message());
  }
  // The swap has happened whatever this says; a failure here only means the
  // new names may not yet be on disk if the machine loses power now.
  (void)platform::sync_directory(directory);

  context.print_line(
      "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
      executable.string());
  return {};
}

void run_update(const std::shared_ptr<UpdateContext>& context,
                const UpdateMetadata& offer) {
  try {
    Result<UpdateBuild> build = download_and_verify(*context, offer);
    if (!build) {
      context->print_error_line("[OTA UPDATER] Background download failed: " +
                                build.error().message());
      return;
    }
    Result<void> swapped = apply_binary_swap(*context, *build, offer.sha256);
    if (!swapped) {
      context->print_error_line("[OTA UPDATER] Failed to apply binary swap: " +
                                swapped.error().message());
    }
  } catch (const std::exception& error) {
    // Only running out of memory gets here; the task ends like any failure.
    context->print_error_line(
        std::string("[OTA UPDATER] Background download failed: ") +
        error.what());
  }
}

std::future<void> spawn_update(Runtime& runtime,
                               std::shared_ptr<UpdateContext> context,
                               UpdateMetadata offer) {
  return runtime.spawn(
      [context = std::move(context), offer = std::move(offer)] {
        run_update(context, offer);
      });
}

}  // namespace quorvane
