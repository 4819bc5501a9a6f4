/*
 * Builds a pool of render threads around one document, and takes it down again. The pool and its
 * workers share a job queue and a PoolShared, each guarded by its own locks, and every worker
 * started here has a wake channel whose sender the pool keeps. If no thread starts, the pool
 * renders inline instead. Teardown raises flags, disconnects the channels and closes the queue,
 * but does not wait: workers hold their own references to the shared state.
 */
#include <fmt/format.h>

#include "leafmill/raster/interpreter_settings.hpp"
#include "raster/glyph_coverage_store.hpp"
#include "raster/pool/pool_threads.hpp"
#include "raster/pool/worker.hpp"

namespace leafmill {

WakeSender::~WakeSender() {
    if (!state_) return;
    {
        std::lock_guard guard(state_->lock);
        state_->disconnected = true;
    }
    state_->signal.notify_all();
}

void WakeSender::try_send() {
    {
        std::lock_guard guard(state_->lock);
        // Wake-ups merge into one flag. None is lost by that, because a worker goes back to the
        // queue after each wake-up and waits again only when it finds no job.
        if (state_->pending) return;
        state_->pending = true;
    }
    state_->signal.notify_all();
}

std::optional<weft::SharedParser> parse_pool_document(const weft::SharedBuffer& bytes, const RenderOptions& options) {
    std::optional<std::string_view> password;
    if (options.password) password = std::string_view(reinterpret_cast<const char*>(options.password->data()), options.password->size());
    return weft::parse_shared_document(bytes, password);
}

// Answers false when the slot no longer holds a job, which tells the worker that the collector has
// taken it. The clock restarts only on a change of phase, so going from 0 to 1 does not count
// parsing time against the drawing, and repeating a phase keeps its start.
bool set_slot_phase(PoolShared& shared, std::uint64_t worker, std::uint8_t phase) {
    std::lock_guard guard(shared.slots_lock);
    if (worker >= shared.slots.size() || !shared.slots[worker].job) return false;
    auto& slot = shared.slots[worker];
    if (slot.phase != phase) {
        slot.phase = phase;
        slot.started = shared.seams.now();
    }
    return true;
}

std::unique_ptr<RenderPool> build_render_pool(weft::SharedBuffer document_bytes, std::size_t worker_count, RenderOptions options,
                                              PoolSeams seams) {
    auto queue = std::make_shared<JobQueue>();
    queue->result_wait = seams.result_wait;
    auto shared = std::make_shared<PoolShared>();
    shared->queue = queue;
    shared->seams = std::move(seams);
    // The glyph budget grows with the workers that share the store; a pool of none still gets one
    // worker's share for its size.
    shared->glyph_store = std::make_shared<weft::GlyphCoverageStore>(weft::kMaxGlyphCoverageBytes * std::max<std::size_t>(worker_count, 1));
    auto pool = std::make_unique<RenderPool>();
    pool->options = std::move(options);
    pool->shared = shared;
    pool->queue = queue;
    pool->worker_queue = queue;
    pool->document_bytes = std::move(document_bytes);
    pool->respawn_budget = worker_count;
    for (std::size_t i = 0; i < worker_count; ++i) spawn_render_worker(*pool);
    {
        std::lock_guard guard(pool->handles_lock);
        // One running worker is enough for a threaded pool; failed starts are not retried here.
        if (!pool->thread_handles.empty()) return pool;
    }
    pool->inline_renderer = InlineRenderer{pool->options, parse_pool_document(pool->document_bytes, pool->options),
                                           make_interpreter_settings(pool->options), pool->document_bytes};
    return pool;
}

void adopt_parse(RenderPool& pool, weft::SharedParser parsed) {
    PoolShared& shared = *pool.shared;
    std::lock_guard guard(shared.parser_lock);
    // A parse that a worker has begun or finished wins over the one offered. Nobody needs
    // notifying: workers wait on parser_ready only while the state is Parsing, and one that finds
    // Empty parses for itself.
    if (!parsed || shared.parser_state != ParserState::Empty) return;
    shared.parser = std::move(parsed);
    shared.parser_state = ParserState::Ready;
}

bool spawn_render_worker(RenderPool& pool) {
    std::uint64_t number = 0;
    SharedFlag stop = make_flag(false);
    {
        // The slot and stop flag must exist before the thread starts, since the worker indexes the
        // slots by its number. slots_lock is taken before stop_lock, and both are held so that
        // concurrent spawns append in the same order.
        std::lock_guard slots(pool.shared->slots_lock);
        pool.shared->slots.emplace_back();
        number = pool.shared->slots.size() - 1;
        std::lock_guard flags(pool.shared->stop_lock);
        pool.shared->stop_flags.push_back(stop);
    }
    auto wake = std::make_shared<WakeState>();
    WakeSender sender(wake);
    WorkerStart start{number, pool.document_bytes, pool.options, pool.shared, WakeReceiver(wake), pool.worker_queue, stop};
    const auto& fails = pool.shared->seams.thread_start_fails;
    pthread_t handle{};
    const bool started = !(fails && fails(number)) &&
                         start_pool_thread(fmt::format("leafmill-render-{}", number), fmt::format("lm-render-{}", number), PoolThreadPriority::Background,
                                            [start = std::move(start)]() mutable { run_render_worker(std::move(start)); }, &handle);
    // The slot stays behind unused, so its number is not given out again.
    if (!started) return false;
    {
        std::lock_guard guard(pool.wake_lock);
        pool.wake_senders.push_back(std::move(sender));
    }
    std::lock_guard guard(pool.handles_lock);
    pool.thread_handles.push_back(handle);
    return true;
}

void wake_all_workers(RenderPool& pool) {
    std::lock_guard guard(pool.wake_lock);
    for (auto& sender : pool.wake_senders) sender.try_send();
}

void shut_down_workers(PoolShared& shared) {
    {
        std::lock_guard guard(shared.slots_lock);
        for (auto& slot : shared.slots)
            if (slot.job) {
                slot.cancel->store(true);
                slot.valid->store(false);
            }
    }
    std::lock_guard guard(shared.stop_lock);
    for (auto& flag : shared.stop_flags) flag->store(true);
}

void close_job_queue(JobQueue& queue) {
    {
        std::lock_guard guard(queue.lock);
        queue.closed = true;
        queue.pending.clear();
        queue.wanted.clear();
        queue.results.clear();
        queue.result_bytes = 0;
    }
    queue.changed.notify_all();
}

void retire_shared_parse(PoolShared& shared) {
    {
        std::lock_guard guard(shared.parser_lock);
        shared.parse_valid->store(false);
        // Read before the state is overwritten. After Ready, or a second retirement, workers make
        // private parses; a document retired before any parse was ready becomes Abandoned, and
        // they go without one.
        const bool was_ready = shared.parser_state == ParserState::Ready || shared.parser_state == ParserState::Retired;
        shared.parser.reset();
        shared.parser_state = was_ready ? ParserState::Retired : ParserState::Abandoned;
    }
    shared.parser_ready.notify_all();
}

RenderPool::~RenderPool() {
    // The flags go up before the channels disconnect and the queue closes, so that a worker roused
    // by either already finds itself stopped.
    if (shared) shut_down_workers(*shared);
    shared.reset();
    {
        std::lock_guard guard(wake_lock);
        wake_senders.clear();
    }
    if (queue) close_job_queue(*queue);
    queue.reset();
    worker_queue.reset();
    document_bytes.reset();
    // The threads are detached: dropping their handles does not wait for them.
    thread_handles.clear();
    inline_renderer.reset();
}

}  // namespace leafmill
