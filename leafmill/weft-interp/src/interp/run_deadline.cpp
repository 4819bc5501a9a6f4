#include "interp/run_deadline.hpp"

#include <pthread.h>

namespace weft {
namespace {

std::chrono::nanoseconds clock_reading(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The calling thread's processor-time clock; the monotonic clock where the system offers none.
clockid_t own_thread_clock() {
    clockid_t clock = CLOCK_MONOTONIC;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return CLOCK_MONOTONIC;
    return clock;
}

}  // namespace

RunDeadline::RunDeadline(std::chrono::milliseconds limit)
    : cancel_(std::make_shared<std::atomic<bool>>(limit <= std::chrono::milliseconds::zero())), clock_(own_thread_clock()),
      start_(clock_reading(clock_)), watcher_([this, limit] {
          std::unique_lock lock(lock_);
          // A thread uses at most as much processor time as passes, so waiting out the rest of the
          // limit never oversleeps it.
          for (auto spent = used(); spent < limit; spent = used())
              if (done_changed_.wait_for(lock, limit - spent, [this] { return done_; })) return;
          cancel_->store(true);
      }) {}

RunDeadline::~RunDeadline() {
    {
        std::lock_guard lock(lock_);
        done_ = true;
    }
    done_changed_.notify_all();
    watcher_.join();
}

std::chrono::nanoseconds RunDeadline::used() const { return clock_reading(clock_) - start_; }

}  // namespace weft
