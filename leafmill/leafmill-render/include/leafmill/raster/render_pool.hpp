#pragma once
// The render pool of one document: named worker threads sharing one parse, the job queue through
// which jobs come in and results go out, and the inline renderer used when no thread starts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pthread.h>

#include "leafmill/raster/page_job.hpp"

namespace leafmill {

using Clock = std::chrono::steady_clock;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }
// Whether every flag is still set.
inline bool all_alive(const std::vector<SharedFlag>& flags) {
    return std::all_of(flags.begin(), flags.end(), [](const SharedFlag& flag) { return flag->load(); });
}

// A finished job on its way to the owner.
struct JobOutcome {
    weft::Words pixels;
    std::vector<std::uint8_t> warnings;
    std::optional<std::string> message;
    PageJob job;
    std::uint32_t width = 0, height = 0;
    std::uint32_t elapsed_ms = 0;
    std::shared_ptr<const text::PageText> page_text;  // a text job's page text
};

// An outcome that carries only a message.
JobOutcome message_outcome(std::string message, const PageJob& job);

// The cost of an outcome in the results queue.
std::uint64_t outcome_bytes(const JobOutcome& outcome);
JobOutcome make_job_outcome(Clock::time_point start, Clock::time_point now, PageResult result, const PageJob& job,
                            std::vector<std::uint8_t> warnings);

// The message of a job failed for good by the time limit.
std::string overrun_message(const PageJob& job, Clock::duration limit);

// Hooks for tests; the defaults are the real clock, waits and renderer.
struct PoolSeams {
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::chrono::milliseconds parse_wait{50};   // a worker waiting for another's parse
    std::chrono::milliseconds result_wait{25};  // a worker waiting for room in the results
    std::function<bool(std::uint64_t worker)> thread_start_fails;  // refuse to start this worker
    RasterFunction raster = weft::rasterize_page;
};

// A capacity-1 channel without data; it is disconnected when its sender goes.
struct WakeState {
    std::mutex lock;
    std::condition_variable signal;
    bool pending = false;
    bool disconnected = false;
};

class WakeSender {
public:
    explicit WakeSender(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}
    WakeSender(WakeSender&&) = default;
    WakeSender& operator=(WakeSender&&) = default;
    ~WakeSender();
    // Never blocks; a wake-up already pending absorbs this one.
    void try_send();

private:
    std::shared_ptr<WakeState> state_;
};

struct QueuedResult {
    JobOutcome outcome;
    std::uint64_t bytes = 0;
    std::vector<SharedFlag> liveness;
};

struct JobQueue {
    std::mutex lock;
    std::vector<PageJob> pending;  // workers take from the end
    std::deque<QueuedResult> results;
    std::unordered_map<PageJob, std::uint64_t, JobKeyHash> wanted;  // key -> want rank
    std::unordered_set<PageJob, JobKeyHash> in_flight;
    std::uint64_t result_bytes = 0;
    bool closed = false;
    std::uint64_t byte_budget = 32 * 1024 * 1024;
    std::uint64_t max_results = 32;
    std::condition_variable changed;
    std::chrono::milliseconds result_wait{25};
};

enum class ParserState { Empty, Parsing, Ready, Retired, Abandoned };

struct WorkerSlot {
    std::optional<PageJob> job;
    Clock::time_point started{};
    SharedFlag cancel = make_flag(false);
    SharedFlag valid = make_flag(true);
    std::uint8_t phase = 0;  // 0 obtaining a parse (untimed), 1 on the shared parse, 2 on a private one
};

struct PoolShared {
    std::shared_ptr<JobQueue> queue;
    SharedFlag parse_valid = make_flag(true);
    std::mutex parser_lock;
    ParserState parser_state = ParserState::Empty;
    weft::SharedParser parser;  // Ready: the parse, or null when it failed
    std::condition_variable parser_ready;
    std::mutex slots_lock;
    std::vector<WorkerSlot> slots;
    std::mutex failed_lock;
    std::set<std::pair<std::uint64_t, std::uint8_t>> failed_pages;
    std::mutex stop_lock;
    std::vector<SharedFlag> stop_flags;
    PoolSeams seams;
    // The glyphs the workers filled, for all of them.
    std::shared_ptr<weft::GlyphCoverageStore> glyph_store;
};

struct InlineRenderer {
    RenderOptions options;
    std::optional<weft::SharedParser> parse;  // nullopt: the parse failed
    weft::InterpreterSettings settings;
    weft::SharedBuffer document_bytes;
};

struct RenderPool {
    RenderOptions options;
    std::optional<InlineRenderer> inline_renderer;
    Clock::duration time_limit = weft::kPageTimeLimit;
    std::shared_ptr<PoolShared> shared;
    std::shared_ptr<JobQueue> queue;
    std::shared_ptr<JobQueue> worker_queue;
    weft::SharedBuffer document_bytes;
    std::mutex wake_lock;
    std::vector<WakeSender> wake_senders;
    std::mutex handles_lock;
    std::vector<pthread_t> thread_handles;
    std::mutex respawn_lock;
    std::uint64_t respawn_budget = 0;
    std::mutex abandoned_lock;
    std::uint64_t abandoned_workers = 0;

    RenderPool() = default;
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;
    // Cancels running jobs, stops and disconnects the workers and closes the queue; the threads
    // are detached and end on their own.
    ~RenderPool();
};

// The document parsed with the options' password; nullopt when it cannot be parsed.
std::optional<weft::SharedParser> parse_pool_document(const weft::SharedBuffer& bytes, const RenderOptions& options);
// Sets the phase of a busy slot, restarting its clock on a change; false when the slot is empty.
bool set_slot_phase(PoolShared& shared, std::uint64_t worker, std::uint8_t phase);

// Never fails: a pool whose threads all fail to start parses the document here and runs inline.
std::unique_ptr<RenderPool> build_render_pool(weft::SharedBuffer document_bytes, std::size_t worker_count, RenderOptions options,
                                              PoolSeams seams = {});
// Gives the workers a parse of the document made already with the options' password, before the
// pool's first job: otherwise that job parses the document again while the other workers wait.
void adopt_parse(RenderPool& pool, weft::SharedParser parsed);
bool spawn_render_worker(RenderPool& pool);
void wake_all_workers(RenderPool& pool);
void shut_down_workers(PoolShared& shared);
void close_job_queue(JobQueue& queue);
void retire_shared_parse(PoolShared& shared);

// Queue operations; those taking `JobQueue&` alone take its lock themselves.
std::optional<PageJob> take_next_job(JobQueue& queue);
bool job_still_wanted(JobQueue& queue, const PageJob& job);
void give_back_job(JobQueue& queue, const PageJob& job);
// True when the queue is closed.
bool queue_result(JobQueue& queue, JobOutcome outcome, std::vector<SharedFlag> liveness);
void forget_in_flight_job(JobQueue& queue, const PageJob& job);
// The caller holds the queue lock.
void return_job(JobQueue& queue, const PageJob& job);
// Whether a worker asking now would get a job; the caller holds the queue lock.
bool job_available(const JobQueue& queue);
void pop_result_bytes(JobQueue& queue, std::uint64_t bytes);

// Walks `jobs` from its end to its start, yielding jobs neither in flight nor in `claimed`.
class UnclaimedJobs {
public:
    UnclaimedJobs(std::span<const PageJob> jobs, const JobQueue& queue, const std::unordered_set<PageJob, JobKeyHash>& claimed)
        : jobs_(jobs), position_(jobs.size()), queue_(queue), claimed_(claimed) {}
    std::optional<PageJob> next_unclaimed_job();

private:
    std::span<const PageJob> jobs_;
    std::size_t position_;
    const JobQueue& queue_;
    const std::unordered_set<PageJob, JobKeyHash>& claimed_;
};

// The pool side of scheduling, with the owner's pool lock held: `jobs` ranked most wanted first
// become `wanted` and `pending`, results no longer wanted are dropped, running jobs no longer
// wanted are cancelled, and the workers are woken.
void apply_job_list(RenderPool& pool, std::span<const PageJob> jobs);

}  // namespace leafmill
