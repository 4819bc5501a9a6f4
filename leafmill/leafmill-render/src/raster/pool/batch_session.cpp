#include "leafmill/raster/batch_session.hpp"

#include <algorithm>

namespace leafmill {
namespace {

class BatchLease final : public PoolLease {
public:
    BatchLease(std::mutex& lock, RenderPool& pool) : guard_(lock), pool_(pool) {}
    RenderPool& pool() override { return pool_; }

private:
    std::unique_lock<std::mutex> guard_;
    RenderPool& pool_;
};

}  // namespace

BatchSession::BatchSession(std::unique_ptr<RenderPool> pool, std::uint64_t pixel_budget) : pixel_budget_(pixel_budget), pool_(std::move(pool)) {}

std::unique_ptr<PoolLease> BatchSession::lock_pool() { return std::make_unique<BatchLease>(pool_lock_, *pool_); }

void BatchSession::schedule() {
    std::vector<PageJob> jobs;
    for (const auto& want : wants_)
        if (!results_.contains(want) && !held_back_.contains(want)) jobs.push_back(want);
    auto lease = lock_pool();
    apply_job_list(lease->pool(), jobs);
}

void BatchSession::set_wants(std::vector<PageJob> wants) {
    std::lock_guard guard(lock_);
    wants_ = std::move(wants);
    held_back_.clear();
    schedule();
}

std::optional<JobOutcome> BatchSession::take_result(const PageJob& want, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return results_.contains(want); })) return std::nullopt;
    return take_stored(want);
}

std::optional<JobOutcome> BatchSession::take_any_result(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return !results_.empty(); })) return std::nullopt;
    return take_stored(results_.begin()->first);
}

JobOutcome BatchSession::take_stored(const PageJob& want) {
    // The want is answered: it leaves the list with its result.
    wants_.erase(std::remove(wants_.begin(), wants_.end(), want), wants_.end());
    auto node = results_.extract(want);
    const std::uint64_t bytes = std::uint64_t{4} * node.mapped().width * node.mapped().height;
    if (bytes > 0) {
        stored_bytes_ -= bytes;
        held_back_.clear();
    }
    schedule();
    return std::move(node.mapped());
}

void BatchSession::take_as_finished(std::span<const PageJob> jobs, std::size_t window, const std::function<void(JobOutcome)>& each) {
    window = std::max<std::size_t>(window, 1);
    std::vector<PageJob> open;  // wanted and not yet taken
    for (std::size_t next = 0; next < jobs.size() || !open.empty();) {
        while (open.size() < window && next < jobs.size()) open.push_back(jobs[next++]);
        set_wants(open);
        std::optional<JobOutcome> outcome;
        while (!(outcome = take_any_result(std::chrono::seconds(60)))) {
        }
        open.erase(std::find(open.begin(), open.end(), outcome->job));
        each(std::move(*outcome));
    }
}

bool BatchSession::held_back(const PageJob& want) {
    std::lock_guard guard(lock_);
    return held_back_.contains(want);
}

std::uint64_t BatchSession::stored_bytes() {
    std::lock_guard guard(lock_);
    return stored_bytes_;
}

bool BatchSession::deliver(JobOutcome outcome) {
    std::optional<JobOutcome> dropped;
    {
        std::lock_guard guard(lock_);
        const PageJob key = outcome.job;
        const std::uint64_t bytes = std::uint64_t{4} * outcome.width * outcome.height;
        if (std::find(wants_.begin(), wants_.end(), key) == wants_.end()) {
            dropped = std::move(outcome);
        } else if (stored_bytes_ + bytes > pixel_budget_ || stored_bytes_ + bytes < stored_bytes_) {
            held_back_.insert(key);
            dropped = std::move(outcome);
        } else {
            const std::uint64_t before = stored_bytes_;
            if (const auto old = results_.find(key); old != results_.end()) {
                stored_bytes_ -= std::uint64_t{4} * old->second.width * old->second.height;
                results_.erase(old);
            }
            stored_bytes_ += bytes;
            if (stored_bytes_ < before) held_back_.clear();
            results_.emplace(key, std::move(outcome));
        }
        schedule();
        changed_.notify_all();
    }
    return true;
}

}  // namespace leafmill
