#include "core/blocking_pool.hpp"

#include <thread>

#include "core/runtime.hpp"

namespace tw {

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  ++pending_;
  // A thread woken for an earlier job counts as idle until it takes one, so every job still in the
  // queue needs an idle thread of its own; a job beyond them gets a new thread.
  if (queue_.size() > idle_ && threads_ < kMaxThreads) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    ready_.notify_one();
  }
}

bool BlockingPool::wait_idle(int timeout_ms) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pending_ == 0; });
}

void BlockingPool::worker() {
  set_thread_name("tw-blocking");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = ready_.wait_for(lock, kIdleReap, [&] { return !queue_.empty(); });
    --idle_;
    if (!got) {
      --threads_;
      return;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
    if (--pending_ == 0) done_.notify_all();
  }
}

}  // namespace tw
