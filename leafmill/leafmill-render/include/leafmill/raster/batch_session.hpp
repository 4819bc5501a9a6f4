#pragma once
// A small owner of a render pool: a want list whose pending wants are all queued in list order,
// stored results under a pixel budget, and waiters. Tests and `weft pool` use it.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "leafmill/raster/pool_owner.hpp"

namespace leafmill {

class BatchSession final : public PoolOwner {
public:
    BatchSession(std::unique_ptr<RenderPool> pool, std::uint64_t pixel_budget);

    // Replaces the want list (clearing every held-back mark) and plans the jobs.
    void set_wants(std::vector<PageJob> wants);
    // Waits until the want's result is stored and takes it and the want out; nothing on time-out.
    std::optional<JobOutcome> take_result(const PageJob& want, std::chrono::milliseconds timeout);
    // Hands on the results of `jobs` as they finish, wanting at most `window` of them at a time and
    // the next as soon as `each` returns, so finished results never pile up and a slow job leaves no
    // worker idle behind it; waits as long as they take. `each` runs on the collector thread, one
    // call at a time and all before this returns: a finished worker's next job is then queued
    // by the thread it handed its page to, not after waking the caller as well. What `each` throws
    // ends the batch and is thrown here.
    void take_as_finished(std::span<const PageJob> jobs, std::size_t window, const std::function<void(JobOutcome)>& each);
    bool held_back(const PageJob& want);
    std::uint64_t stored_bytes();

    std::unique_ptr<PoolLease> lock_pool() override;
    bool deliver(JobOutcome outcome) override;

private:
    void schedule();  // with `lock_` held
    JobOutcome take_stored(const PageJob& want);  // with `lock_` held
    // Wants the batch's next jobs while fewer than its window are wanted; with `lock_` held.
    void want_next_of_batch();

    // The jobs of a running take_as_finished.
    struct Batch {
        std::span<const PageJob> jobs;
        std::size_t window = 1;
        const std::function<void(JobOutcome)>* each = nullptr;
        std::size_t next = 0;   // the first not yet wanted
        std::size_t taken = 0;  // handed to `each`, which has returned
        std::exception_ptr failure{};  // what `each` threw
    };

    std::mutex lock_;  // before the pool lock
    std::condition_variable changed_;
    std::vector<PageJob> wants_;
    std::unordered_map<PageJob, JobOutcome, JobKeyHash> results_;
    std::unordered_set<PageJob, JobKeyHash> held_back_;
    std::uint64_t stored_bytes_ = 0;
    std::uint64_t pixel_budget_;
    std::optional<Batch> batch_;

    std::mutex pool_lock_;
    std::unique_ptr<RenderPool> pool_;
};

}  // namespace leafmill
