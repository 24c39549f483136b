// Paces the tries of something polled until a deadline, such as a lock that
// another process holds: the pause between tries starts at 5 ms and doubles
// up to 100 ms, and the last one ends at the deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvane::platform {

class RetryPacer {
 public:
  // Tries may go on for `wait` from now.
  explicit RetryPacer(std::chrono::milliseconds wait)
      : deadline_(std::chrono::steady_clock::now() + wait) {}

  // Waits before the next try, never past the deadline. False, without
  // waiting, once the deadline has passed.
  bool wait_to_retry() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause_, deadline_ - now));
    pause_ = std::min(pause_ * 2, std::chrono::milliseconds(100));
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds pause_{5};
};

}  // namespace quorvane::platform
