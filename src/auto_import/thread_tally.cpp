/*
 * Keeps a mutex-guarded count of running threads; each started() must come before its ended(), or
 * the unsigned count would wrap below zero.
 */
#include "auto_import/thread_tally.hpp"

namespace tw::auto_import {

void ThreadTally::started() {
  const std::lock_guard guard(lock_);
  ++alive_;
}

void ThreadTally::ended() {
  const std::lock_guard guard(lock_);
  --alive_;
  ended_.notify_all();
}

bool ThreadTally::wait_until_none(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return ended_.wait_for(guard, timeout, [this] { return alive_ == 0; });
}

}  // namespace tw::auto_import
