#pragma once
// The elastic thread pool behind spawn_blocking. A job starts at once on a thread of its own while the
// pool is under its thread limit: an idle thread takes it, else a new thread is made. Threads idle for
// a while end by themselves.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tw {

class BlockingPool {
 public:
  BlockingPool() = default;
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The pool's threads are detached and use it: a pool must never be destroyed while one lives.
  void submit(std::function<void()> job);
  // Whether every job submitted so far (and the ones they submitted) ended within `timeout_ms`.
  bool wait_idle(int timeout_ms);

 private:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr auto kIdleReap = std::chrono::seconds(10);

  void worker();

  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::deque<std::function<void()>> queue_;  // submitted, not yet taken by a thread
  std::size_t threads_ = 0, idle_ = 0;       // idle: waiting for a job, none taken yet
  long pending_ = 0;
};

}  // namespace tw
