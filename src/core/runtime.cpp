#include "core/runtime.hpp"

#include "core/debug_quoted.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tw {
namespace {

class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    ++pending_;
    if (idle_ == 0 && threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { worker(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

  bool wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pending_ == 0; });
  }

 private:
  static constexpr int kMaxThreads = 512;
  static constexpr auto kIdleReap = std::chrono::seconds(10);

  void worker() {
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

  std::mutex mutex_;
  std::condition_variable ready_, done_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0, idle_ = 0;
  long pending_ = 0;
};

BlockingPool& pool() {
  static auto* p = new BlockingPool;  // never destroyed: detached workers outlive main
  return *p;
}

std::atomic<std::uint64_t> task_counter{0};

}  // namespace

void spawn_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

bool wait_blocking_idle(int timeout_ms) { return pool().wait_idle(timeout_ms); }

std::uint64_t next_task_id() { return ++task_counter; }

std::string task_panicked_text(std::uint64_t task, const std::string* message) {
  if (!message) return fmt::format("task {} panicked", task);
  return fmt::format("task {} panicked with message {}", task, debug_quoted(*message));
}

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

Result<void> run_guarded(std::uint64_t task, const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& e) {
    std::string message = e.what();
    return fail(task_panicked_text(task, &message));
  } catch (...) {
    return fail(task_panicked_text(task, nullptr));
  }
}

namespace {
thread_local std::string current_thread_name;
}

void set_thread_name(const std::string& name) {
  current_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::string& thread_name() { return current_thread_name; }

}  // namespace tw
