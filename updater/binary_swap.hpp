// The second phase of an update: the swap of the executable file with its
// rollback, and the task that runs both phases for one offer. Swaps are
// serialised: within the process by a mutex, across processes by a lock file
// beside the executable, so two never touch the same files at once; a swap
// waits for its turn no longer than the context's lock timeout.
#pragma once

#include <future>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "common/platform/runtime.hpp"
#include "updater/update_build.hpp"
#include "updater/update_context.hpp"
#include "updater/update_offer.hpp"

namespace quorvane {

// Writes `build`, offered as `version`, beside the context's executable,
// moves it into place and keeps the build it replaces as "<name>.old"; the
// executable's path always names a whole build meanwhile. Refuses a build
// that is not newer than the one installed by then. Returns an error naming
// the step that failed; the folder then holds what it held before.
Result<void> apply_binary_swap(UpdateContext& context, const UpdateBuild& build,
                               std::string_view expected_sha256,
                               std::string_view version);

// The task for one offer: downloads and verifies it, then swaps it in. Prints
// progress and the first failure through the context; retries nothing.
void run_update(const std::shared_ptr<UpdateContext>& context,
                const UpdateMetadata& offer);

// Starts run_update for `offer` as a task of its own on `runtime`.
std::future<void> spawn_update(Runtime& runtime,
                               std::shared_ptr<UpdateContext> context,
                               UpdateMetadata offer);

}  // namespace quorvane
