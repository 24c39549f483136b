#include "updater/binary_swap.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "common/platform.hpp"
#include "updater/download.hpp"

namespace quorvane {
namespace {

// Swaps in this process, one at a time.
std::timed_mutex swap_mutex;

// A name beside `path`: its own name bytes, whatever they are, and `suffix`.
std::filesystem::path beside(const std::filesystem::path& path,
                             std::string_view suffix) {
  std::filesystem::path name = path;
  name += suffix;
  return name;
}

// A name in `directory` for this process's own use: `stem`, the process id
// and ".tmp".
std::filesystem::path process_file(const std::filesystem::path& directory,
                                   std::string_view stem) {
  return directory / (std::string(stem) +
                      std::to_string(platform::current_process_id()) + ".tmp");
}

// The turn of one swap: within the process, then across processes through
// the lock file at `path`. Neither is waited for past the context's lock
// timeout, both together included.
struct SwapTurn {
  std::unique_lock<std::timed_mutex> in_process;
  platform::FileLock across_processes;
};

Result<SwapTurn> take_swap_turn(const UpdateContext& context,
                                const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + context.lock_timeout;
  std::error_code error = std::make_error_code(std::errc::timed_out);
  std::unique_lock in_process(swap_mutex, deadline);
  if (in_process.owns_lock()) {
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               deadline - std::chrono::steady_clock::now());
    auto lock = platform::FileLock::acquire(
        path, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (lock) return SwapTurn{std::move(in_process), std::move(*lock)};
    error = lock.error();
  }
  std::string reason;
  if (error == std::errc::timed_out) {
    reason = "another update held it for more than " +
             std::to_string(context.lock_timeout.count()) + " s";
  } else if (error == std::errc::operation_not_permitted) {
    reason = "the lock file is not a file of this user";
  } else {
    reason = error.message();
  }
  return fail("Failed to take the update lock " + platform::path_to_utf8(path) +
              ": " + reason);
}

}  // namespace

Result<void> apply_binary_swap(UpdateContext& context, const UpdateBuild& build,
                               std::string_view expected_sha256,
                               std::string_view version) {
  // The build's digest was taken from the very bytes it holds as they were
  // appended; they are written below as they are. Untrimmed on purpose: an
  // offer digest with surrounding blanks passes the download's check and
  // stops here.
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
  const std::filesystem::path backup = executable.has_filename()
                                           ? beside(executable, ".old")
                                           : directory / "app.old";

  auto turn = take_swap_turn(context, beside(executable, ".update-lock"));
  if (!turn) return tl::unexpected(turn.error());

  // Another swap may have installed a newer build since the download began.
  const std::string installed = context.installed_version();
  if (!is_newer_version(installed, version)) {
    return fail("Available version '" + std::string(version) +
                "' is not newer than current '" + installed + "'");
  }

  const std::filesystem::path staging = process_file(directory, ".update_new_");
  if (auto error =
          platform::write_new_file(staging, build.pieces(), executable)) {
    return fail("Failed to write new binary to staging path",
                Error(error.message()));
  }

  // The running build gets a name of its own first; the old backup is
  // replaced only once the new build is in place, so that every failure
  // leaves the folder as it was.
  const std::filesystem::path kept = process_file(directory, ".update_old_");
  (void)platform::remove_file(kept);  // left by a process with our id
  if (auto error = platform::keep_as_backup(executable, kept)) {
    (void)platform::remove_file(staging);
    return fail("Failed to rename currently running executable to .old",
                Error(error.message()));
  }

  if (auto error = context.replace_file(staging, executable)) {
    (void)platform::restore_backup(kept, executable);
    (void)platform::remove_file(staging);
    return fail("Failed to swap new binary into place, rolled back: " +
                error.message());
  }

  if (auto error = platform::replace_file(kept, backup)) {
    // The new build goes again: without its backup it could not be undone.
    (void)platform::restore_backup(kept, executable);
    return fail("Failed to rename currently running executable to .old",
                Error(error.message()));
  }
  // The swap has happened whatever this says; a failure here only means the
  // new names may not yet be on disk if the machine loses power now.
  (void)platform::sync_directory(directory);
  context.set_installed_version(std::string(version));

  context.print_line(
      "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
      platform::path_to_utf8(executable));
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
    Result<void> swapped = apply_binary_swap(*context, *build, offer.sha256,
                                             offer.version_available);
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
