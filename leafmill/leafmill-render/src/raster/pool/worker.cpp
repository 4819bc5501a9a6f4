/*
 * Takes jobs from the queue on one worker thread, renders them and queues the outcomes. While a
 * job runs it sits in the worker's slot, and whoever empties that slot under slots_lock settles
 * the job: a worker that finds it emptied by the collector drops its result and ends. The document
 * is parsed once for all workers where possible, and a crash retires that shared parse, after
 * which workers parse privately. With no job to take, the thread sleeps on its wake channel until
 * the sender is gone.
 */
#include "raster/pool/worker.hpp"

#include "leafmill/raster/interpreter_settings.hpp"

namespace leafmill {

bool WakeReceiver::receive() {
    std::unique_lock guard(state_->lock);
    state_->signal.wait(guard, [this] { return state_->pending || state_->disconnected; });
    // Tested before the disconnection, so a wake-up sent just before the sender went is still
    // delivered.
    if (state_->pending) {
        state_->pending = false;
        return true;
    }
    return false;
}

bool WakeReceiver::still_connected() {
    std::lock_guard guard(state_->lock);
    // Using up the wake-up here loses no job, because the worker looks in the queue again before
    // it blocks in receive.
    if (state_->pending) {
        state_->pending = false;
        return true;
    }
    return !state_->disconnected;
}

namespace {

// The document state a worker keeps from job to job.
struct WorkerDocument {
    weft::InterpreterCache cache;
    weft::SharedParser parser;  // null: no parse
    // A shared parse has to be dropped once parse_valid turns false; a private one does not.
    bool uses_shared = false;
};

// Ready leaves document_ set, though its parser may be null. GaveBack has returned the job to the
// queue and the worker goes on; End means the collector took the slot.
enum class ParseStep { Ready, GaveBack, End };

class Worker {
public:
    explicit Worker(WorkerStart start) : start_(std::move(start)), shared_(*start_.shared), queue_(*start_.queue) {}
    void run();

private:
    Clock::time_point now() const { return shared_.seams.now(); }
    bool stopping(const SharedFlag& cancel) const { return cancel->load() || start_.stop->load(); }
    // Empties this worker's slot; false when the collector had emptied it already.
    bool empty_slot();
    // True tells the worker to end, which is why run_job returns the negation.
    bool hand_over(JobOutcome outcome, std::vector<SharedFlag> liveness) { return queue_result(queue_, std::move(outcome), std::move(liveness)); }
    ParseStep obtain_parse(const PageJob& job, const SharedFlag& cancel);
    // False when the worker is to end.
    bool run_job(const PageJob& job);

    // Declared before shared_ and queue_, which refer to objects it keeps alive: members are
    // initialised in this order.
    WorkerStart start_;
    PoolShared& shared_;
    JobQueue& queue_;
    std::shared_ptr<WarningList> warnings_ = std::make_shared<WarningList>();
    std::optional<WorkerDocument> document_;
    weft::SpareWordsUser spare_words_user_;  // room among the kept buffers for this worker's pages
};

bool Worker::empty_slot() {
    std::lock_guard guard(shared_.slots_lock);
    auto& slot = shared_.slots[start_.number];
    if (!slot.job) return false;
    slot.job.reset();
    return true;
}

// The first worker to find the state Empty marks it Parsing and parses for all, while the others
// wait for Ready. Retired sends a worker to a private parse, and Abandoned leaves it with none.
ParseStep Worker::obtain_parse(const PageJob& job, const SharedFlag& cancel) {
    weft::SharedParser parse;
    bool uses_shared = false, make_private = false;
    {
        std::unique_lock guard(shared_.parser_lock);
        while (!stopping(cancel) && start_.wake.still_connected()) {
            if (shared_.parser_state == ParserState::Parsing) {
                // The wait is bounded because the stop and cancel flags and the wake channel do
                // not signal parser_ready; each round checks them again.
                shared_.parser_ready.wait_for(guard, shared_.seams.parse_wait);
                continue;
            }
            if (shared_.parser_state == ParserState::Empty) {
                shared_.parser_state = ParserState::Parsing;
                // Parsing runs without the lock, so that others can meanwhile see the state, give
                // up or retire the parse.
                guard.unlock();
                auto parsed = parse_pool_document(start_.document_bytes, start_.options);
                guard.lock();
                // The state may have changed while unlocked; the new parse is then not published.
                if (shared_.parser_state == ParserState::Parsing) {
                    shared_.parser_state = ParserState::Ready;
                    // A failed parse is stored as null and still counts as Ready, so that other
                    // workers do not repeat it.
                    shared_.parser = parsed.value_or(nullptr);
                    parse = shared_.parser;
                    uses_shared = parse != nullptr;
                } else {
                    make_private = shared_.parser_state == ParserState::Retired;
                }
                guard.unlock();
                shared_.parser_ready.notify_all();
                break;
            }
            if (shared_.parser_state == ParserState::Ready) {
                parse = shared_.parser;
                uses_shared = parse != nullptr;
            }
            make_private = shared_.parser_state == ParserState::Retired;
            break;
        }
    }
    // run_job has already put the slot in phase 0, so this call mainly checks that the collector
    // has not emptied it before a second long parse.
    if (make_private && !stopping(cancel) && set_slot_phase(shared_, start_.number, 0))
        parse = parse_pool_document(start_.document_bytes, start_.options).value_or(nullptr);
    WorkerDocument document;
    document.cache.glyph_store = shared_.glyph_store;
    document.parser = std::move(parse);
    document.uses_shared = uses_shared;
    // The job has not been drawn yet, so it goes back to the queue, unless the collector has
    // already taken it.
    if (stopping(cancel)) {
        if (!empty_slot()) return ParseStep::End;
        give_back_job(queue_, job);
        return ParseStep::GaveBack;
    }
    document_.emplace(std::move(document));
    return ParseStep::Ready;
}

bool Worker::run_job(const PageJob& job) {
    auto cancel = make_flag(false), valid = make_flag(true);
    bool failed_before = false;
    {
        std::lock_guard guard(shared_.failed_lock);
        failed_before = shared_.failed_pages.contains({job.page, job.kind});
    }
    if (failed_before) {
        return !hand_over(message_outcome(page_name(job) + " was skipped earlier because rendering failed or took too long", job), {});
    }
    // Spans parsing and drawing together, unlike the slot's own start time, which restarts with
    // each phase.
    const auto started = now();
    {
        std::lock_guard guard(shared_.slots_lock);
        auto& slot = shared_.slots[start_.number];
        slot.job = job;
        slot.started = now();
        slot.cancel = cancel;
        slot.valid = valid;
        // 0 while there is no document yet, 1 with the shared parse, 2 with a private parse or
        // none.
        slot.phase = !document_ ? 0 : document_->uses_shared ? 1 : 2;
    }
    if (!job_still_wanted(queue_, job)) return empty_slot();
    if (!document_) {
        const auto step = obtain_parse(job, cancel);
        if (step != ParseStep::Ready) return step == ParseStep::GaveBack;
    }
    if (!set_slot_phase(shared_, start_.number, document_->uses_shared ? 1 : 2)) return false;
    if (!job_still_wanted(queue_, job)) return empty_slot();
    // Another worker's crash may have retired the parse since this one took it up.
    if (document_->uses_shared && !shared_.parse_valid->load()) {
        if (!empty_slot()) return false;
        document_.reset();
        return !hand_over(message_outcome("the shared parser was retired", job), {valid, shared_.parse_valid});
    }

    auto settings = make_interpreter_settings(start_.options);
    settings.cancel_flag = cancel;
    settings = collect_warnings_into(settings, warnings_);
    // Discards what was left from an earlier page, so that the codes taken below belong to this
    // one.
    warnings_->take();
    PageResult result;
    if (document_->parser) result = run_page_job(*document_->parser, document_->cache, settings, start_.options, job, shared_.seams.raster);
    else result = error_result("the document could not be parsed");
    auto codes = warnings_->take();
    if (!empty_slot()) return false;  // abandoned by the collector: the result is discarded

    if (result.crashed) {
        // Called even when the crash came from a private parse; a retired state then stays
        // retired.
        retire_shared_parse(shared_);
        {
            std::lock_guard guard(shared_.failed_lock);
            shared_.failed_pages.insert({job.page, job.kind});
        }
        auto outcome = make_job_outcome(started, now(), std::move(result), job, std::move(codes));
        document_.reset();
        // parse_valid is left out of the liveness: the retirement above has just cleared it, and
        // this outcome would count as stale with it.
        return !hand_over(std::move(outcome), {valid});
    }
    auto outcome = make_job_outcome(started, now(), std::move(result), job, std::move(codes));
    std::vector<SharedFlag> liveness{valid};
    if (document_->uses_shared) {
        // Ties the outcome to the shared parse, so that a retirement by another worker still shows
        // after it is queued.
        liveness.push_back(shared_.parse_valid);
        if (!shared_.parse_valid->load()) document_.reset();
    }
    return !hand_over(std::move(outcome), std::move(liveness));
}

void Worker::run() {
    for (;;) {
        // Checked on each round, since the parse may have been retired while this worker slept or
        // drew.
        if (document_ && document_->uses_shared && !shared_.parse_valid->load()) document_.reset();
        const auto job = take_next_job(queue_);
        if (!job) {
            if (!start_.wake.receive()) return;
            continue;
        }
        if (!job_still_wanted(queue_, *job)) continue;
        if (!run_job(*job)) return;
    }
}

}  // namespace

void run_render_worker(WorkerStart start) { Worker(std::move(start)).run(); }

}  // namespace leafmill
