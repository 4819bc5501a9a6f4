#pragma once
// The stop signal of one page run: raised once the running thread has spent its time limit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace weft {

// Raises the flag once the thread that made the deadline has used `limit` of processor time after
// its making (at once for a limit of zero). Processor time, not time passed: a busy machine
// stretches a run's wall time, and a page cut short by that would be taken for the whole page.
class RunDeadline {
public:
    explicit RunDeadline(std::chrono::milliseconds limit);
    ~RunDeadline();
    RunDeadline(const RunDeadline&) = delete;
    RunDeadline& operator=(const RunDeadline&) = delete;
    // For `InterpreterSettings::cancel_flag`.
    std::shared_ptr<const std::atomic<bool>> flag() const { return cancel_; }
    bool passed() const { return cancel_->load(); }

private:
    std::chrono::nanoseconds used() const;

    std::shared_ptr<std::atomic<bool>> cancel_;
    clockid_t clock_ = CLOCK_MONOTONIC;
    std::chrono::nanoseconds start_{};
    std::mutex lock_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace weft
