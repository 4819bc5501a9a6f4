#pragma once
// A budget of bytes that many threads count against and wait on: its use and its limit under one
// lock, every waiter woken after each change.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tw {

struct SharedBudget {
  explicit SharedBudget(std::size_t limit) : budget(limit) {}

  // Runs `change` under the lock, then wakes every waiter.
  template <class Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t budget;
  std::size_t bytes = 0;  // what is counted now
};

}  // namespace tw
