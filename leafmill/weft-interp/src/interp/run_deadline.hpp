#pragma once
// The stop signal of page runs: raised once the running thread has spent the time limit of a run.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace weft {

// Times one run after another, each on the processor time of the thread that starts it: a run's
// flag is raised once that thread has used `limit` after the start (at once for a limit of zero).
// Processor time, not time passed: a busy machine stretches a run's wall time, and a page cut short
// by that would be taken for the whole page. One watcher thread serves every run, so that starting
// a run costs no thread.
class RunDeadline {
public:
    explicit RunDeadline(std::chrono::milliseconds limit);
    ~RunDeadline();
    RunDeadline(const RunDeadline&) = delete;
    RunDeadline& operator=(const RunDeadline&) = delete;
    // A fresh flag for `InterpreterSettings::cancel_flag`, timed from now until the next start.
    std::shared_ptr<const std::atomic<bool>> start();
    // Whether the last run's flag was raised.
    bool passed() const;
    std::chrono::milliseconds limit() const { return limit_; }

private:
    void watch();
    std::chrono::nanoseconds used() const;

    const std::chrono::milliseconds limit_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::shared_ptr<std::atomic<bool>> flag_;  // of the run being timed; null before the first
    clockid_t clock_ = CLOCK_MONOTONIC;
    std::chrono::nanoseconds start_{};
    std::uint64_t run_ = 0;  // counts the starts
    bool watching_ = false;  // the watcher is timing a run, not waiting for one
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace weft
