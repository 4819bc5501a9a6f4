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

RunDeadline::RunDeadline(std::chrono::milliseconds limit) : limit_(limit), watcher_([this] { watch(); }) {}

RunDeadline::~RunDeadline() {
    {
        std::lock_guard lock(lock_);
        done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

std::shared_ptr<const std::atomic<bool>> RunDeadline::start() {
    auto flag = std::make_shared<std::atomic<bool>>(limit_ <= std::chrono::milliseconds::zero());
    bool wake = false;
    {
        std::lock_guard lock(lock_);
        flag_ = flag;
        clock_ = own_thread_clock();
        start_ = clock_reading(clock_);
        ++run_;
        // A watcher timing the run before wakes up by then anyway: it is woken only when idle.
        wake = !watching_;
    }
    if (wake) changed_.notify_all();
    return flag;
}

bool RunDeadline::passed() const {
    std::lock_guard lock(lock_);
    return flag_ && flag_->load();
}

std::chrono::nanoseconds RunDeadline::used() const { return clock_reading(clock_) - start_; }

void RunDeadline::watch() {
    std::unique_lock lock(lock_);
    std::uint64_t timed = 0;  // the last run seen to its end
    for (;;) {
        watching_ = false;
        changed_.wait(lock, [&] { return done_ || run_ != timed; });
        if (done_) return;
        watching_ = true;
        // A thread uses at most as much processor time as passes, so waiting out the rest of the
        // limit never oversleeps it. A run started meanwhile is timed from its own start.
        for (;;) {
            const auto spent = used();
            if (spent >= limit_) break;
            const std::uint64_t run = run_;
            changed_.wait_for(lock, limit_ - spent, [&] { return done_; });
            if (done_) return;
            if (run != run_) continue;
        }
        flag_->store(true);
        timed = run_;
    }
}

}  // namespace weft
