#include <thread>

#include "leafmill/raster/interpreter_settings.hpp"
#include "leafmill/raster/pool_owner.hpp"
#include "raster/pool/pool_threads.hpp"
#include "raster/pool/worker.hpp"

namespace leafmill {
namespace {

struct Overrun {
    PageJob job;
    std::uint8_t phase = 0;
};

std::optional<JobOutcome> run_inline_job(RenderPool& pool) {
    const auto job = take_next_job(*pool.queue);
    if (!job) return std::nullopt;
    auto& renderer = *pool.inline_renderer;
    const auto& seams = pool.shared->seams;
    const auto start = seams.now();
    PageResult result;
    std::vector<std::uint8_t> codes;
    if (!renderer.parse) {
        result = error_result("the document could not be parsed");
    } else {
        auto warnings = std::make_shared<WarningList>();
        const auto settings = collect_warnings_into(renderer.settings, warnings);
        weft::InterpreterCache cache;
        result = run_page_job(**renderer.parse, cache, settings, renderer.options, *job, seams.raster);
        codes = warnings->take();
        if (result.crashed) renderer.parse = parse_pool_document(renderer.document_bytes, renderer.options);
    }
    return make_job_outcome(start, seams.now(), std::move(result), *job, std::move(codes));
}

std::vector<Overrun> scan_deadlines(RenderPool& pool) {
    PoolShared& shared = *pool.shared;
    std::vector<Overrun> overruns;
    const auto now = shared.seams.now();
    {
        std::lock_guard slots(shared.slots_lock);
        std::lock_guard stops(shared.stop_lock);
        for (std::size_t i = 0; i < shared.slots.size(); ++i) {
            auto& slot = shared.slots[i];
            if (!slot.job || slot.phase == 0) continue;
            const auto elapsed = now > slot.started ? now - slot.started : Clock::duration::zero();
            if (elapsed <= pool.time_limit) continue;
            slot.cancel->store(true);
            slot.valid->store(false);
            overruns.push_back({*slot.job, slot.phase});
            slot.job.reset();
            if (i < shared.stop_flags.size()) shared.stop_flags[i]->store(true);
        }
    }
    if (!overruns.empty()) {
        std::lock_guard guard(pool.abandoned_lock);
        pool.abandoned_workers = pool.abandoned_workers > UINT64_MAX - overruns.size() ? UINT64_MAX : pool.abandoned_workers + overruns.size();
    }
    return overruns;
}

// A failed job's message goes in front of the queued results, evicting the newest ones for room.
void queue_in_front(JobQueue& queue, JobOutcome outcome) {
    bool added = false;
    {
        std::lock_guard guard(queue.lock);
        queue.in_flight.erase(outcome.job);
        if (!queue.closed && queue.wanted.contains(outcome.job)) {
            const std::uint64_t bytes = outcome_bytes(outcome);
            while (!queue.results.empty() &&
                   (queue.results.size() >= queue.max_results || queue.result_bytes > queue.byte_budget || bytes > queue.byte_budget - queue.result_bytes)) {
                auto newest = std::move(queue.results.back());
                queue.results.pop_back();
                pop_result_bytes(queue, newest.bytes);
                return_job(queue, newest.outcome.job);
            }
            queue.result_bytes = queue.result_bytes > UINT64_MAX - bytes ? UINT64_MAX : queue.result_bytes + bytes;
            queue.results.push_front({std::move(outcome), bytes, {}});
            added = true;
        }
    }
    if (added) queue.changed.notify_all();
}

void handle_overrun(RenderPool& pool, const Overrun& overrun) {
    PoolShared& shared = *pool.shared;
    retire_shared_parse(shared);
    if (overrun.phase == 1) {
        give_back_job(*pool.queue, overrun.job);
    } else {
        {
            std::lock_guard guard(shared.failed_lock);
            shared.failed_pages.insert({overrun.job.page, overrun.job.kind});
        }
        queue_in_front(*pool.queue, message_outcome(overrun_message(overrun.job, pool.time_limit), overrun.job));
    }
    std::lock_guard guard(pool.respawn_lock);
    if (pool.respawn_budget > 0 && spawn_render_worker(pool)) --pool.respawn_budget;
}

std::optional<JobOutcome> take_best_result(RenderPool& pool) {
    JobQueue& queue = *pool.queue;
    std::optional<JobOutcome> best;
    bool taken = false;
    {
        std::lock_guard guard(queue.lock);
        const auto rank_of = [&queue](const PageJob& job) {
            const auto found = queue.wanted.find(job);
            return found == queue.wanted.end() ? UINT64_MAX : found->second;
        };
        while (!queue.results.empty()) {
            std::size_t chosen = 0;
            std::uint64_t chosen_rank = rank_of(queue.results[0].outcome.job);
            for (std::size_t i = 1; i < queue.results.size(); ++i)
                if (const auto rank = rank_of(queue.results[i].outcome.job); rank < chosen_rank) {
                    chosen = i;
                    chosen_rank = rank;
                }
            auto entry = std::move(queue.results[chosen]);
            queue.results.erase(queue.results.begin() + static_cast<std::ptrdiff_t>(chosen));
            pop_result_bytes(queue, entry.bytes);
            taken = true;
            if (!queue.wanted.contains(entry.outcome.job)) continue;
            if (!all_alive(entry.liveness)) {
                return_job(queue, entry.outcome.job);
                continue;
            }
            queue.in_flight.insert(entry.outcome.job);  // until it is delivered
            best = std::move(entry.outcome);
            break;
        }
    }
    if (taken) queue.changed.notify_all();
    return best;
}

bool pool_exhausted(RenderPool& pool) {
    std::size_t started = 0;
    {
        std::lock_guard guard(pool.handles_lock);
        started = pool.thread_handles.size();
    }
    std::lock_guard guard(pool.abandoned_lock);
    return started > 0 && pool.abandoned_workers >= started;
}

// One pass over the pool with the owner's pool lock held: the outcome to deliver, if any. Its job
// stays in flight until the delivery is done.
std::optional<JobOutcome> collect(RenderPool& pool) {
    if (pool.inline_renderer) return run_inline_job(pool);
    for (const auto& overrun : scan_deadlines(pool)) handle_overrun(pool, overrun);
    auto best = take_best_result(pool);
    // Jobs given back or room made in the results: idle workers are woken only when there is
    // something for them, not on every pass.
    bool waiting = false;
    {
        std::lock_guard guard(pool.queue->lock);
        waiting = job_available(*pool.queue);
    }
    if (waiting) wake_all_workers(pool);
    if (best) return best;
    if (!pool_exhausted(pool)) return std::nullopt;
    const auto job = take_next_job(*pool.queue);
    if (!job) return std::nullopt;
    return message_outcome("all render workers exceeded their time limits; close and reopen the document to try again", *job);
}

}  // namespace

void run_pool_collector(std::weak_ptr<PoolOwner> weak_owner) {
    for (;;) {
        auto owner = weak_owner.lock();
        if (!owner) return;
        std::optional<JobOutcome> outcome;
        std::shared_ptr<JobQueue> queue;
        if (auto lease = owner->lock_pool()) {
            outcome = collect(lease->pool());
            queue = lease->pool().queue;
        }
        if (outcome) {
            // Between the pool lock and the owner's lock the outcome is in neither place; while
            // its job counts as in flight, a plan made meanwhile does not run it again. A plan
            // that wanted it anyway (the owner dropped the outcome, or asks for the page anew)
            // gets it back in `pending`.
            const PageJob job = outcome->job;
            const bool go_on = owner->deliver(std::move(*outcome));
            give_back_job(*queue, job);
            if (!go_on) return;
            continue;
        }
        owner.reset();
        // Results and job changes wake the collector at once; the pause only bounds how late a
        // time limit or a gone owner is noticed, and how often an idle collector wakes.
        const auto pause = std::chrono::milliseconds(5);
        if (!queue) {
            std::this_thread::sleep_for(pause);
            continue;
        }
        std::unique_lock guard(queue->lock);
        if (queue->results.empty()) queue->changed.wait_for(guard, pause);
    }
}

bool start_pool_collector(std::weak_ptr<PoolOwner> owner) {
    return start_pool_thread("pdf-raster-collect", "pdf-raster-coll", PoolThreadPriority::Normal, [owner = std::move(owner)] { run_pool_collector(owner); });
}

}  // namespace leafmill
