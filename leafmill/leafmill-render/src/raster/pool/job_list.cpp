#include <algorithm>

#include "leafmill/raster/render_pool.hpp"

namespace leafmill {

void apply_job_list(RenderPool& pool, std::span<const PageJob> jobs) {
    JobQueue& queue = *pool.queue;
    std::vector<PageJob> unwanted_running;
    bool jobs_waiting = false;
    {
        std::lock_guard guard(queue.lock);
        if (!queue.closed) {
            std::vector<PageJob> ranked;
            std::unordered_map<PageJob, std::uint64_t, JobKeyHash> ranks;
            for (const auto& job : jobs)
                if (ranks.emplace(job, ranked.size()).second) ranked.push_back(job);

            std::deque<QueuedResult> kept;
            std::unordered_set<PageJob, JobKeyHash> finished;
            std::uint64_t kept_bytes = 0;
            for (auto& entry : queue.results) {
                const bool alive = std::all_of(entry.liveness.begin(), entry.liveness.end(), [](const SharedFlag& f) { return f->load(); });
                if (!alive || !ranks.contains(entry.outcome.job)) continue;
                kept_bytes = kept_bytes > UINT64_MAX - entry.bytes ? UINT64_MAX : kept_bytes + entry.bytes;
                finished.insert(entry.outcome.job);
                kept.push_back(std::move(entry));
            }
            queue.results = std::move(kept);
            queue.result_bytes = kept_bytes;

            // Compared without `quick`, as the slots are below: otherwise a wanted full draw would
            // be cancelled, and drawn again, with its unwanted quick twin.
            std::unordered_set<PageJob, JobKeyHash> wanted_drawings;
            for (PageJob job : ranked) {
                job.quick = false;
                wanted_drawings.insert(job);
            }
            for (PageJob running : queue.in_flight) {
                running.quick = false;
                if (!wanted_drawings.contains(running)) unwanted_running.push_back(running);
            }
            queue.wanted = std::move(ranks);

            std::vector<PageJob> pending;
            UnclaimedJobs cursor(ranked, queue, finished);
            while (const auto job = cursor.next_unclaimed_job()) pending.push_back(*job);
            queue.pending = std::move(pending);
        }
        jobs_waiting = job_available(queue);
    }
    queue.changed.notify_all();
    if (!unwanted_running.empty()) {
        std::lock_guard guard(pool.shared->slots_lock);
        for (auto& slot : pool.shared->slots) {
            if (!slot.job) continue;
            const bool unwanted = std::any_of(unwanted_running.begin(), unwanted_running.end(),
                                              [&slot](const PageJob& job) { return same_but_quick(job, *slot.job); });
            if (!unwanted) continue;
            slot.cancel->store(true);
            slot.valid->store(false);
        }
    }
    // Idle workers are woken only when there is a job for them: a plan is made at every delivery
    // and every take, mostly with nothing new to draw, and each wake-up of all took an idle worker
    // off its sleep to find nothing, in the way of the hand-over of the next page.
    if (jobs_waiting) wake_all_workers(pool);
}

}  // namespace leafmill
