// The task runtime: a pool with one worker thread per logical processor on
// which the program runs its main task and the updater its download tasks.
// spawn() and block_on() are safe to call from any thread.
#pragma once

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane {

class Runtime {
 public:
  // Starts the workers. When one cannot start, those that did are stopped
  // and joined first, and std::system_error is thrown: the runtime is all
  // its workers or nothing.
  Runtime() : Runtime(worker_count()) {}

  // As above, with `workers` workers (at least one).
  explicit Runtime(unsigned workers)
      : context_(static_cast<int>(workers)),
        work_(asio::make_work_guard(context_)) {
    try {
      workers_.reserve(workers);
      for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { context_.run(); });
      }
    } catch (...) {
      shut_down();
      throw;
    }
  }

  // Stops the runtime: tasks not yet started are dropped, running ones end.
  ~Runtime() { shut_down(); }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker; the future holds its result or its exception.
  template <typename Task>
  auto spawn(Task task) -> std::future<std::invoke_result_t<Task&>> {
    using Value = std::invoke_result_t<Task&>;
    std::packaged_task<Value()> packaged(std::move(task));
    auto result = packaged.get_future();
    asio::post(context_, std::move(packaged));
    return result;
  }

  // Runs `task` on a worker and blocks the calling thread until it ends.
  template <typename Task>
  auto block_on(Task task) -> std::invoke_result_t<Task&> {
    return spawn(std::move(task)).get();
  }

  // One worker per processor. Asking the system costs a read of its own
  // (sysfs on Linux): ask once.
  static unsigned worker_count() {
    return std::max(1u, std::thread::hardware_concurrency());
  }

 private:
  void shut_down() {
    work_.reset();
    context_.stop();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvane
