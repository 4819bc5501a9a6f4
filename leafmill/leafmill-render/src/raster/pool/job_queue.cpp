/*
 * Moves jobs between pending, in flight and results, and estimates the memory an outcome holds.
 * take_next_job puts a pending job in flight; from there queue_result stores its outcome,
 * return_job puts it back in rank order, or it is forgotten once unwanted. The queue's lock guards
 * all of this: pop_result_bytes, job_available, return_job and UnclaimedJobs do not take it
 * themselves and rely on the caller holding it.
 */
#include <algorithm>

#include "leafmill/raster/render_pool.hpp"

namespace leafmill {
namespace {

// Stops at the largest value instead of wrapping, so that a huge result cannot pass for a small
// one in the budget checks.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// What a text result holds: a fixed part, the item records, the group and kind lists, and the text.
std::uint64_t page_text_bytes(const text::PageText& text) {
    // Capacities are counted, not sizes, because reserved memory is held too. Room for 10 items
    // gives 80 + 800 = 880 bytes before groups, kinds and text.
    std::uint64_t bytes = add_saturating(80, mul_saturating(80, text.items.capacity()));
    bytes = add_saturating(bytes, mul_saturating(4, text.item_groups.capacity()));
    bytes = add_saturating(bytes, text.item_kinds.capacity());
    for (const auto& item : text.items) bytes = add_saturating(bytes, item.text.capacity());
    return bytes;
}

}  // namespace

JobOutcome message_outcome(std::string message, const PageJob& job) {
    JobOutcome outcome;
    outcome.message = std::move(message);
    outcome.job = job;
    return outcome;
}

std::uint64_t outcome_bytes(const JobOutcome& outcome) {
    std::uint64_t bytes = add_saturating(144, mul_saturating(4, outcome.pixels.capacity()));
    if (outcome.message) bytes = add_saturating(bytes, outcome.message->capacity());
    if (outcome.page_text) bytes = add_saturating(bytes, page_text_bytes(*outcome.page_text));
    return bytes;
}

JobOutcome make_job_outcome(Clock::time_point start, Clock::time_point now, PageResult result, const PageJob& job,
                            std::vector<std::uint8_t> warnings) {
    JobOutcome outcome;
    outcome.warnings = std::move(warnings);
    outcome.job = job;
    // An outcome carries either a message or the page's content; with a message, pixels, size and
    // text are not copied over.
    if (result.message) {
        outcome.message = std::move(result.message);
    } else {
        outcome.pixels = std::move(result.pixels);
        outcome.width = result.width;
        outcome.height = result.height;
        outcome.page_text = std::move(result.page_text);
    }
    // A clock that has not moved forward adds no time, and a longer run than 32 bits of
    // milliseconds can hold is capped.
    if (now > start) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        outcome.elapsed_ms = static_cast<std::uint32_t>(std::min<std::int64_t>(ms, UINT32_MAX));
    }
    return outcome;
}

void pop_result_bytes(JobQueue& queue, std::uint64_t bytes) { queue.result_bytes = queue.result_bytes > bytes ? queue.result_bytes - bytes : 0; }

// Full results, by count or by bytes, stop new jobs from being handed out until some results are
// collected.
bool job_available(const JobQueue& queue) {
    return !queue.closed && queue.results.size() < queue.max_results && queue.result_bytes < queue.byte_budget && !queue.pending.empty();
}

std::optional<PageJob> take_next_job(JobQueue& queue) {
    std::lock_guard guard(queue.lock);
    if (!job_available(queue)) return std::nullopt;
    // Pending jobs are ordered by falling rank, so the most wanted one is at the back.
    PageJob job = queue.pending.back();
    queue.pending.pop_back();
    queue.in_flight.insert(job);
    return job;
}

// A false answer has already taken the job out of flight, so the caller has nothing left to give
// back.
bool job_still_wanted(JobQueue& queue, const PageJob& job) {
    std::lock_guard guard(queue.lock);
    if (!queue.closed && queue.wanted.contains(job)) return true;
    queue.in_flight.erase(job);
    return false;
}

// A job that is no longer wanted, or is pending already, only loses its in-flight mark; the second
// check keeps duplicates out of the list.
void return_job(JobQueue& queue, const PageJob& job) {
    queue.in_flight.erase(job);
    const auto rank = queue.wanted.find(job);
    if (queue.closed || rank == queue.wanted.end()) return;
    if (std::find(queue.pending.begin(), queue.pending.end(), job) != queue.pending.end()) return;
    // Largest rank first, smallest last: after every larger rank, before the same or smaller.
    const auto rank_of = [&queue](const PageJob& pending) {
        const auto found = queue.wanted.find(pending);
        return found == queue.wanted.end() ? UINT64_MAX : found->second;
    };
    // With pending ranks 7, 4, 1 a job of rank 3 goes between 4 and 1. Pending jobs that are no
    // longer wanted count as the largest rank and so belong at the front.
    const auto at = std::partition_point(queue.pending.begin(), queue.pending.end(),
                                         [&](const PageJob& pending) { return rank_of(pending) > rank->second; });
    queue.pending.insert(at, job);
}

void give_back_job(JobQueue& queue, const PageJob& job) {
    {
        std::lock_guard guard(queue.lock);
        return_job(queue, job);
    }
    queue.changed.notify_all();
}

void forget_in_flight_job(JobQueue& queue, const PageJob& job) {
    std::lock_guard guard(queue.lock);
    queue.in_flight.erase(job);
}

// Waits for room while the job is wanted and its flags are alive. Returns true only when the queue
// is closed; an outcome dropped for any other reason gives false.
bool queue_result(JobQueue& queue, JobOutcome outcome, std::vector<SharedFlag> liveness) {
    const std::uint64_t bytes = outcome_bytes(outcome);
    std::unique_lock guard(queue.lock);
    const PageJob job = outcome.job;
    while (!queue.closed && !queue.wanted.empty()) {
        if (!queue.wanted.contains(job)) break;
        if (!all_alive(liveness)) {
            return_job(queue, job);
            guard.unlock();
            queue.changed.notify_all();
            return false;
        }
        // Empty results accept an outcome above the whole byte budget, which would otherwise never
        // fit.
        if (queue.results.size() < queue.max_results &&
            (queue.results.empty() || add_saturating(queue.result_bytes, bytes) <= queue.byte_budget)) {
            queue.in_flight.erase(job);
            queue.result_bytes = add_saturating(queue.result_bytes, bytes);
            queue.results.push_back({std::move(outcome), bytes, std::move(liveness)});
            guard.unlock();
            queue.changed.notify_all();
            return false;
        }
        // The wait is bounded because a liveness flag can be cleared without a notification.
        queue.changed.wait_for(guard, queue.result_wait);
    }
    queue.in_flight.erase(job);
    return queue.closed;
}

// Walks the ranked list from its end, which yields the falling order that pending needs. For A, B,
// C with B in flight it gives C, then A.
std::optional<PageJob> UnclaimedJobs::next_unclaimed_job() {
    while (position_ > 0) {
        const PageJob& job = jobs_[--position_];
        if (queue_.in_flight.contains(job)) continue;
        if (!claimed_.empty() && claimed_.contains(job)) continue;
        return job;
    }
    return std::nullopt;
}

}  // namespace leafmill
