#pragma once
// A small owner of a render pool: a want list whose pending wants are all queued in list order,
// stored results under a pixel budget, and waiters. Tests and `weft pool` use it.
#include <chrono>
#include <condition_variable>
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
    // Takes the results of `jobs` as they finish, wanting at most `window` of them at a time and
    // the next as soon as one is taken, so finished results never pile up and a slow job leaves no
    // worker idle behind it; waits as long as they take.
    void take_as_finished(std::span<const PageJob> jobs, std::size_t window, const std::function<void(JobOutcome)>& each);
    bool held_back(const PageJob& want);
    std::uint64_t stored_bytes();

    std::unique_ptr<PoolLease> lock_pool() override;
    bool deliver(JobOutcome outcome) override;

private:
    void schedule();  // with `lock_` held
    // Waits until any wanted result is stored and takes it; nothing on time-out.
    std::optional<JobOutcome> take_any_result(std::chrono::milliseconds timeout);
    JobOutcome take_stored(const PageJob& want);  // with `lock_` held

    std::mutex lock_;  // before the pool lock
    std::condition_variable changed_;
    std::vector<PageJob> wants_;
    std::unordered_map<PageJob, JobOutcome, JobKeyHash> results_;
    std::unordered_set<PageJob, JobKeyHash> held_back_;
    std::uint64_t stored_bytes_ = 0;
    std::uint64_t pixel_budget_;

    std::mutex pool_lock_;
    std::unique_ptr<RenderPool> pool_;
};

}  // namespace leafmill
