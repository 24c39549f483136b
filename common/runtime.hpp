// The task runtime: a pool with one worker thread per logical processor on
// which the program runs its main task and the updater its download tasks.
// spawn() and block_on() are safe to call from any thread.
#pragma once

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvane {

class Runtime {
 public:
  // Starts the workers; throws std::system_error when a thread cannot start.
  Runtime() : pool_(worker_count()) {}

  // Stops the runtime: tasks not yet started are dropped, running ones end.
  ~Runtime() {
    pool_.stop();
    pool_.join();
  }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker; the future holds its result or its exception.
  template <typename Task>
  auto spawn(Task task) -> std::future<std::invoke_result_t<Task&>> {
    using Value = std::invoke_result_t<Task&>;
    std::packaged_task<Value()> packaged(std::move(task));
    auto result = packaged.get_future();
    asio::post(pool_, std::move(packaged));
    return result;
  }

  // Runs `task` on a worker and blocks the calling thread until it ends.
  template <typename Task>
  auto block_on(Task task) -> std::invoke_result_t<Task&> {
    return spawn(std::move(task)).get();
  }

  static unsigned worker_count() {
    return std::max(1u, std::thread::hardware_concurrency());
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace quorvane
