/*
 * Has a second process hold the lock, since the kernel grants it to an open file and not to this
 * program. The constructor starts a shell that locks the path and then creates a marker file, and
 * waits up to five seconds for that marker. Killing the process closes its descriptor, which frees
 * the lock.
 */
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/lock_holder.hpp"
#include "tests/support/process.hpp"

namespace quorvane::testing {

// The shell opens `path`, flock(1) locks that open file, and the shell
// becomes sleep with the file still open.
struct LockHolder::Held {
  explicit Held(const std::filesystem::path& path)
      : ready(path.string() + ".held"),
        holder("/bin/sh",
               {"-c", std::string(std::filesystem::is_directory(path)
                                      ? "exec 9<'"
                                      : "exec 9>>'") +
                          path.string() + "' && flock 9 && touch '" +
                          ready.string() + "' && exec sleep 30"}) {
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::remove(ready);
  }

  // Declared before holder, whose command line is built from it.
  std::filesystem::path ready;
  BackgroundProcess holder;
};

LockHolder::LockHolder(const std::filesystem::path& path)
    : held_(std::make_unique<Held>(path)) {}
LockHolder::~LockHolder() { release(); }
void LockHolder::release() { held_->holder.stop(); }

}  // namespace quorvane::testing
