// The collector driven pass by pass on the test thread over a pool without running workers, and
// the BatchSession owner with its pixel budget.
#include <gtest/gtest.h>

#include <thread>

#include "pool_test_support.hpp"

namespace {

using leafmill::JobOutcome;
using leafmill::PageJob;
using leafmill::RenderPool;
using pool_test::blank_pages;
using pool_test::ManualClock;
using pool_test::raster_job;
using namespace std::chrono_literals;

// An owner that lends the pool for a fixed number of passes and records what it is given; in its
// last pass it lets go of itself, so the collector ends after that pass. `on_delivery` is what it
// does with the pool on a delivery; by default it stores the outcome, and as any owner then plans
// without it, its job leaves `wanted`.
class PassOwner final : public leafmill::PoolOwner {
public:
    using Hook = std::function<void(RenderPool&, const JobOutcome&)>;
    PassOwner(RenderPool& pool, int passes, Hook on_delivery) : pool_(pool), passes_left_(passes), on_delivery_(std::move(on_delivery)) {}

    std::unique_ptr<leafmill::PoolLease> lock_pool() override {
        if (--passes_left_ == 0) self_.reset();
        return std::make_unique<Lease>(pool_);
    }
    bool deliver(JobOutcome outcome) override {
        if (on_delivery_) {
            on_delivery_(pool_, outcome);
        } else {
            std::lock_guard guard(pool_.queue->lock);
            pool_.queue->wanted.erase(outcome.job);
        }
        delivered_->push_back(std::move(outcome));
        return true;
    }

    static std::vector<JobOutcome> run(RenderPool& pool, int passes, Hook on_delivery = {}) {
        auto owner = std::make_shared<PassOwner>(pool, passes, std::move(on_delivery));
        const auto delivered = owner->delivered_;
        owner->self_ = owner;
        const std::weak_ptr<leafmill::PoolOwner> weak = owner;
        owner.reset();
        leafmill::run_pool_collector(weak);
        return *delivered;
    }

private:
    class Lease final : public leafmill::PoolLease {
    public:
        explicit Lease(RenderPool& pool) : pool_(pool) {}
        RenderPool& pool() override { return pool_; }

    private:
        RenderPool& pool_;
    };

    RenderPool& pool_;
    int passes_left_;
    Hook on_delivery_;
    std::shared_ptr<PassOwner> self_;
    std::shared_ptr<std::vector<JobOutcome>> delivered_ = std::make_shared<std::vector<JobOutcome>>();
};

// A pool whose one worker could not start and whose inline renderer is taken away, so the
// collector works on the queue and slot the test sets up.
struct IdlePool {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<RenderPool> pool;

    IdlePool() {
        leafmill::PoolSeams seams;
        seams.thread_start_fails = [](std::uint64_t) { return true; };
        seams.now = [clock = clock] { return clock->now(); };
        pool = leafmill::build_render_pool(pool_test::pdf_with_pages(2), 1, {}, seams);
        pool->inline_renderer.reset();
    }
    leafmill::JobQueue& queue() { return *pool->queue; }

    void want(const std::vector<PageJob>& jobs) {
        for (std::size_t rank = 0; rank < jobs.size(); ++rank) queue().wanted[jobs[rank]] = rank;
    }
    void post(const PageJob& job, bool alive = true) {
        JobOutcome outcome;
        outcome.job = job;
        outcome.pixels.resize(16);
        const auto bytes = leafmill::outcome_bytes(outcome);
        queue().result_bytes += bytes;
        queue().results.push_back({std::move(outcome), bytes, {leafmill::make_flag(alive)}});
    }
    void busy_slot(const PageJob& job, std::uint8_t phase) {
        auto& slot = pool->shared->slots[0];
        slot.job = job;
        slot.phase = phase;
        slot.started = clock->now();
        queue().in_flight.insert(job);
    }
    bool slot_busy() { return pool->shared->slots[0].job.has_value(); }
    std::vector<JobOutcome> collect(int passes, PassOwner::Hook on_delivery = {}) { return PassOwner::run(*pool, passes, std::move(on_delivery)); }
};

std::vector<std::uint64_t> pages_of(const std::vector<JobOutcome>& outcomes) {
    std::vector<std::uint64_t> out;
    for (const auto& outcome : outcomes) out.push_back(outcome.job.page);
    return out;
}

TEST(PoolCollector, DeliversTheBestRankFrontFirst) {
    IdlePool idle;
    idle.want({raster_job(0), raster_job(1), raster_job(2), raster_job(3)});
    idle.post(raster_job(2));
    idle.post(raster_job(9));         // not wanted: dropped
    idle.post(raster_job(1));
    idle.post(raster_job(0), false);  // its worker was abandoned: the job goes back
    idle.post(raster_job(3));
    const auto delivered = idle.collect(6);
    EXPECT_EQ(pages_of(delivered), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(idle.queue().results.empty());
    EXPECT_EQ(idle.queue().result_bytes, 0u);
    EXPECT_EQ(idle.queue().pending, std::vector<PageJob>{raster_job(0)});

    IdlePool ties;
    const PageJob quick = [] {
        PageJob job = raster_job(4);
        job.quick = true;
        return job;
    }();
    ties.queue().wanted = {{raster_job(4), 0}, {quick, 0}};
    ties.post(quick);
    ties.post(raster_job(4));
    const auto in_order = ties.collect(3);
    ASSERT_EQ(in_order.size(), 2u);
    EXPECT_TRUE(in_order[0].job.quick);
}

TEST(PoolCollector, AResultOnItsWayToTheOwnerIsNotPlannedAgain) {
    // The owner's threads plan while the collector hands a result over: its want has no stored
    // result yet, but the job must not be queued to be drawn again.
    IdlePool idle;
    idle.want({raster_job(0)});
    idle.post(raster_job(0));
    std::vector<PageJob> pending_while_delivered;
    const auto delivered = idle.collect(1, [&pending_while_delivered](RenderPool& pool, const JobOutcome&) {
        leafmill::apply_job_list(pool, std::vector<PageJob>{raster_job(0)});
        pending_while_delivered = pool.queue->pending;
    });
    EXPECT_EQ(pages_of(delivered), std::vector<std::uint64_t>{0});
    EXPECT_TRUE(pending_while_delivered.empty());
    // Once delivered it is no longer in flight; as this owner stored nothing and still wants the
    // page (a result dropped for its budget, say), the job is given back instead of being left out
    // of every later plan.
    EXPECT_TRUE(idle.queue().in_flight.empty());
    EXPECT_EQ(idle.queue().pending, std::vector<PageJob>{raster_job(0)});
}

TEST(PoolCollector, OverrunAtTheLimitAndBeyond) {
    IdlePool idle;
    idle.want({raster_job(0)});
    idle.busy_slot(raster_job(0), 1);
    idle.clock->advance(20s);
    EXPECT_TRUE(idle.collect(1).empty());
    EXPECT_TRUE(idle.slot_busy());  // equal to the limit is no overrun
    idle.clock->advance(1ns);
    EXPECT_TRUE(idle.collect(1).empty());
    EXPECT_FALSE(idle.slot_busy());
    EXPECT_TRUE(idle.pool->shared->slots[0].cancel->load());
    EXPECT_FALSE(idle.pool->shared->slots[0].valid->load());
    EXPECT_TRUE(idle.pool->shared->stop_flags[0]->load());
    EXPECT_EQ(idle.pool->abandoned_workers, 1u);
    // Phase 1: the job is given back and the shared parse retired.
    EXPECT_EQ(idle.queue().pending, std::vector<PageJob>{raster_job(0)});
    EXPECT_FALSE(idle.pool->shared->parse_valid->load());
    EXPECT_TRUE(idle.pool->shared->failed_pages.empty());

    // A parsing worker (phase 0) is never timed.
    IdlePool parsing;
    parsing.want({raster_job(0)});
    parsing.busy_slot(raster_job(0), 0);
    parsing.clock->advance(1h);
    parsing.collect(1);
    EXPECT_TRUE(parsing.slot_busy());
}

TEST(PoolCollector, PhaseTwoOverrunFailsThePageAndEvictsTheNewestResult) {
    IdlePool idle;
    std::vector<PageJob> wanted = {raster_job(0)};
    for (std::uint64_t i = 0; i < 32; ++i) wanted.push_back(raster_job(100 + i));
    idle.want(wanted);
    for (std::uint64_t i = 0; i < 32; ++i) idle.post(raster_job(100 + i));
    idle.busy_slot(raster_job(0), 2);
    idle.clock->advance(21s);
    const auto delivered = idle.collect(1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].job, raster_job(0));
    EXPECT_EQ(delivered[0].message.value_or(""), leafmill::overrun_message(raster_job(0), 20s));
    EXPECT_EQ(idle.queue().results.size(), 31u);
    EXPECT_EQ(idle.queue().results.back().outcome.job, raster_job(130));
    EXPECT_EQ(idle.queue().pending, std::vector<PageJob>{raster_job(131)});  // evicted, still wanted
    EXPECT_TRUE(idle.pool->shared->failed_pages.contains({0, leafmill::kRasterJob}));
    EXPECT_TRUE(idle.queue().in_flight.empty());
    EXPECT_EQ(idle.pool->respawn_budget, 1u);  // the replacement could not start

    // An overrun job nobody wants any more gives no message, but its page still fails.
    IdlePool unwanted;
    unwanted.want({raster_job(1)});
    unwanted.busy_slot(raster_job(0), 2);
    unwanted.clock->advance(21s);
    EXPECT_TRUE(unwanted.collect(2).empty());
    EXPECT_TRUE(unwanted.pool->shared->failed_pages.contains({0, leafmill::kRasterJob}));
}

// A session whose pages are drawn by a recorder: each page's pixels cost 4 x 200 x 100 bytes.
struct BudgetSession {
    std::shared_ptr<pool_test::CallLog> log = std::make_shared<pool_test::CallLog>();
    std::unique_ptr<pool_test::RunningSession> running;

    explicit BudgetSession(std::uint64_t budget) {
        leafmill::PoolSeams seams;
        seams.raster = blank_pages([log = log](const weft::ParsedDocument& document, auto&&...) { log->record(document); });
        running = std::make_unique<pool_test::RunningSession>(1, seams, budget);
    }
    int calls() {
        std::lock_guard guard(log->lock);
        return log->calls;
    }
    bool queued(const PageJob& job) {
        return running->with_pool([&job](RenderPool& pool) {
            std::lock_guard guard(pool.queue->lock);
            return pool.queue->wanted.contains(job);
        });
    }
};

constexpr std::uint64_t kPageBytes = 4 * 200 * 100;

TEST(BatchSessionBudget, OutcomeTooLargeIsHeldBackUntilTheWantsChange) {
    BudgetSession session(kPageBytes - 1);
    const PageJob page = raster_job(0);
    session.running->session->set_wants({page});
    ASSERT_TRUE(session.log->wait_for_calls(1));
    while (!session.running->session->held_back(page)) std::this_thread::sleep_for(1ms);
    // Delivery dropped it and scheduled again in the same step: no job was made for it.
    EXPECT_FALSE(session.queued(page));
    EXPECT_EQ(session.running->session->stored_bytes(), 0u);
    EXPECT_EQ(session.calls(), 1);
    // A new want list clears the mark: it renders once more and is held back again.
    session.running->session->set_wants({page});
    ASSERT_TRUE(session.log->wait_for_calls(2));
    while (!session.running->session->held_back(page)) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(session.calls(), 2);
}

TEST(BatchSessionBudget, HeldBackWantRendersOnceTheStoredBytesGoDown) {
    BudgetSession session(kPageBytes);
    const PageJob first = raster_job(0), second = raster_job(1);
    session.running->session->set_wants({first, second});
    while (!session.running->session->held_back(second)) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(session.queued(second));
    const auto stored = session.running->result(first);
    EXPECT_EQ(stored.width, 200u);
    // Taking the first page out lowered the stored bytes, so the second is planned again.
    const auto later = session.running->result(second);
    EXPECT_EQ(later.height, 100u);
    EXPECT_EQ(session.running->session->stored_bytes(), 0u);
}

}  // namespace
