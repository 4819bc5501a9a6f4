#pragma once
// Locks that remember a holder that failed: a guard released while an exception unwinds marks the
// lock poisoned, and later users see it (each singleton decides what a poisoned lock means for it).
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>

namespace tw {

template <class Mutex>
class Poisonable {
 public:
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  Mutex& raw() { return mutex_; }
  void poison() { poisoned_.store(true, std::memory_order_release); }
  void clear_poison_for_test() { poisoned_.store(false, std::memory_order_release); }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

using PoisonableMutex = Poisonable<std::mutex>;
using PoisonableSharedMutex = Poisonable<std::shared_mutex>;

// Exclusive guard: marks the lock poisoned when it is released by an exception.
template <class Mutex>
class PoisonGuard {
 public:
  explicit PoisonGuard(Poisonable<Mutex>& m) : m_(m), lock_(m.raw()), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_) m_.poison();
  }
  bool poisoned() const { return m_.poisoned(); }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  Poisonable<Mutex>& m_;
  std::unique_lock<Mutex> lock_;
  int exceptions_;
};

// Shared (reader) guard: a reader cannot poison.
class SharedPoisonGuard {
 public:
  explicit SharedPoisonGuard(PoisonableSharedMutex& m) : m_(m), lock_(m.raw()) {}
  bool poisoned() const { return m_.poisoned(); }

 private:
  PoisonableSharedMutex& m_;
  std::shared_lock<std::shared_mutex> lock_;
};

}  // namespace tw
