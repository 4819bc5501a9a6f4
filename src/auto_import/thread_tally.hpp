#pragma once
// A count of the detached threads of one kind still running, so tests can wait for them to end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tw::auto_import {

class ThreadTally {
 public:
  void started();
  void ended();
  // False when some are still running after `timeout`.
  bool wait_until_none(std::chrono::milliseconds timeout);

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  std::size_t alive_ = 0;
};

}  // namespace tw::auto_import
