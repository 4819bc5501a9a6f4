/*
 * Keeps a render pool busy with a list of wanted page jobs and hands over the outcomes in one of
 * two ways: stored within a pixel budget until take_result asks for them, or passed straight to a
 * callback during take_as_finished. When the wants or the stored results change, schedule gives
 * the pool the jobs still to be drawn. lock_ guards the session's state and is taken before the
 * pool lock, so deliver must be called with the pool lock released.
 */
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

// Runs with lock_ held. A job with a stored result, or one held back for the budget, stays in
// wants_ but is left out of the pool's list, so it is not drawn again.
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
    // A held-back job has no result, so waiting for it times out unless room is made and it is
    // drawn again in the meantime.
    if (!changed_.wait_for(guard, timeout, [&] { return results_.contains(want); })) return std::nullopt;
    return take_stored(want);
}

JobOutcome BatchSession::take_stored(const PageJob& want) {
    // The want is answered: it leaves the list with its result.
    wants_.erase(std::remove(wants_.begin(), wants_.end(), want), wants_.end());
    // The caller has checked that the result exists; an empty node would have no mapped value to
    // read.
    auto node = results_.extract(want);
    const std::uint64_t bytes = std::uint64_t{4} * node.mapped().width * node.mapped().height;
    // A result of 1000 by 500 pixels frees 2,000,000 bytes, so held-back jobs get another try. One
    // of zero size makes no room and leaves them held back.
    if (bytes > 0) {
        stored_bytes_ -= bytes;
        held_back_.clear();
    }
    schedule();
    return std::move(node.mapped());
}

// Blocks until `each` has handled all the jobs or has thrown, and rethrows its exception here.
// `each` runs on the delivering thread. A window of 0 is raised to 1, as otherwise no job would
// ever be wanted.
void BatchSession::take_as_finished(std::span<const PageJob> jobs, std::size_t window, const std::function<void(JobOutcome)>& each) {
    std::unique_lock guard(lock_);
    batch_ = Batch{jobs, std::max<std::size_t>(window, 1), &each};
    wants_.clear();
    held_back_.clear();
    want_next_of_batch();
    changed_.wait(guard, [this] { return batch_->taken == batch_->jobs.size() || batch_->failure; });
    const auto failure = batch_->failure;
    batch_.reset();
    if (failure) std::rethrow_exception(failure);
}

// With a window of 2 and five jobs, the first two are wanted at once and the third joins when one
// of them has been handled.
void BatchSession::want_next_of_batch() {
    while (wants_.size() < batch_->window && batch_->next < batch_->jobs.size()) wants_.push_back(batch_->jobs[batch_->next++]);
    schedule();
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
    std::optional<JobOutcome> dropped;  // freed after the lock is released
    std::unique_lock guard(lock_);
    const PageJob key = outcome.job;
    const auto want = std::find(wants_.begin(), wants_.end(), key);
    if (want == wants_.end()) {
        dropped = std::move(outcome);
    } else if (batch_) {
        // The next job is wanted only once `each` is done with this one, which may hand its
        // pixels back for that job to draw into.
        wants_.erase(want);
        guard.unlock();
        std::exception_ptr failure;
        try {
            (*batch_->each)(std::move(outcome));
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        // The batch still exists after the unlocked call: this job was not counted yet, so the
        // waiting caller could not see the count complete.
        ++batch_->taken;
        if (failure) {
            // Nothing more is wanted: the caller is told at once.
            batch_->failure = failure;
            batch_->next = batch_->jobs.size();
            wants_.clear();
        }
        want_next_of_batch();
        if (batch_->taken == batch_->jobs.size() || failure) changed_.notify_all();
        return true;
    } else if (const std::uint64_t bytes = std::uint64_t{4} * outcome.width * outcome.height;
               stored_bytes_ + bytes > pixel_budget_ || stored_bytes_ + bytes < stored_bytes_) {
        // Without this mark schedule would ask for the job again at once, only for it to be drawn
        // and dropped again. The second comparison above catches a sum that wrapped around.
        held_back_.insert(key);
        dropped = std::move(outcome);
    } else {
        const std::uint64_t before = stored_bytes_;
        if (const auto old = results_.find(key); old != results_.end()) {
            stored_bytes_ -= std::uint64_t{4} * old->second.width * old->second.height;
            results_.erase(old);
        }
        stored_bytes_ += bytes;
        // Replacing an 800-byte result by a 300-byte one lowers the total by 500, which may be
        // room enough for a held-back job.
        if (stored_bytes_ < before) held_back_.clear();
        results_.emplace(key, std::move(outcome));
    }
    schedule();
    changed_.notify_all();
    return true;
}

}  // namespace leafmill
