// Real pools with worker threads and the collector: names, the shared parse, crashes, cancelling,
// time limits and replacement workers, and the inline pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <set>
#include <string_view>
#include <stdexcept>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "pool_test_support.hpp"
#include "raster/pool/pool_threads.hpp"

namespace {

using leafmill::PageJob;
using leafmill::PoolSeams;
using pool_test::blank_pages;
using pool_test::CallLog;
using pool_test::ManualClock;
using pool_test::raster_job;
using pool_test::RunningSession;
using namespace std::chrono_literals;

std::string os_thread_name() {
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::set<std::string> os_thread_names() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name)) names.insert(name);
    }
    return names;
}

std::vector<PageJob> pages(std::uint64_t count) {
    std::vector<PageJob> jobs;
    for (std::uint64_t i = 0; i < count; ++i) jobs.push_back(raster_job(i));
    return jobs;
}

TEST(RenderPoolThreads, NamedWorkersShareOneParse) {
    auto log = std::make_shared<CallLog>();
    auto os_names = std::make_shared<std::vector<std::string>>();
    PoolSeams seams;
    // Each of three jobs waits until all three are running, so each runs on a worker of its own.
    seams.raster = blank_pages([log, os_names](const weft::ParsedDocument& document, auto&&...) {
        {
            std::lock_guard guard(log->lock);
            os_names->push_back(os_thread_name());
        }
        log->record(document);
        log->wait_for_calls(3);
    });
    RunningSession running(3, seams);
    running.session->set_wants(pages(3));
    ASSERT_TRUE(log->wait_for_calls(3));
    for (const auto& want : pages(3)) EXPECT_FALSE(running.result(want).message);
    const auto names_now = os_thread_names();  // the idle workers and the collector that delivered

    std::lock_guard guard(log->lock);
    EXPECT_EQ(std::set<std::string>(log->thread_names.begin(), log->thread_names.end()),
              (std::set<std::string>{"leafmill-render-0", "leafmill-render-1", "leafmill-render-2"}));
    EXPECT_EQ(std::set<std::string>(os_names->begin(), os_names->end()), (std::set<std::string>{"lm-render-0", "lm-render-1", "lm-render-2"}));
    for (const char* name : {"lm-render-0", "lm-render-1", "lm-render-2", "pdf-raster-coll"}) EXPECT_TRUE(names_now.contains(name)) << name;
    EXPECT_EQ(std::set<const weft::ParsedDocument*>(log->documents.begin(), log->documents.end()).size(), 1u);
}

// Each worker keeps its glyphs in the pool's one store, so that no glyph is filled by each.
TEST(RenderPoolThreads, WorkersShareOneStoreOfGlyphs) {
    struct Stores {
        std::mutex lock;
        std::set<const weft::GlyphCoverageStore*> seen;
    };
    auto log = std::make_shared<CallLog>();
    auto stores = std::make_shared<Stores>();
    PoolSeams seams;
    // Each of two jobs waits until both are running, so each runs on a worker of its own.
    seams.raster = blank_pages([log, stores](const weft::ParsedDocument& document, const weft::PageInfo&, weft::InterpreterCache& cache, auto&&...) {
        {
            std::lock_guard guard(stores->lock);
            stores->seen.insert(cache.glyph_store.get());
        }
        log->record(document);
        log->wait_for_calls(2);
    });
    RunningSession running(2, seams);
    running.session->set_wants(pages(2));
    for (const auto& want : pages(2)) EXPECT_FALSE(running.result(want).message);
    const auto* pool_store = running.with_pool([](leafmill::RenderPool& pool) { return pool.shared->glyph_store.get(); });
    ASSERT_NE(pool_store, nullptr);
    std::lock_guard guard(stores->lock);
    EXPECT_EQ(stores->seen, (std::set<const weft::GlyphCoverageStore*>{pool_store}));
}

// A parse the owner made already serves the workers: the first job does not parse again.
TEST(RenderPoolThreads, WorkersDrawOnTheParseTheyAreGiven) {
    auto log = std::make_shared<CallLog>();
    PoolSeams seams;
    seams.raster = blank_pages([log](const weft::ParsedDocument& document, auto&&...) { log->record(document); });
    const auto given = leafmill::parse_pool_document(pool_test::pdf_with_pages(4), {});
    ASSERT_TRUE(given && *given);
    RunningSession running(2, seams, UINT64_MAX, 4, [&given](leafmill::RenderPool& pool) { leafmill::adopt_parse(pool, *given); });
    running.session->set_wants(pages(4));
    for (const auto& want : pages(4)) EXPECT_FALSE(running.result(want).message);
    std::lock_guard guard(log->lock);
    EXPECT_EQ(std::set<const weft::ParsedDocument*>(log->documents.begin(), log->documents.end()),
              (std::set<const weft::ParsedDocument*>{given->get()}));
}

TEST(RenderPoolThreads, FourWorkersOneParseWithRealRendering) {
    // Results handed back are drawn into again: buffers full of other bytes, with room for a page
    // and its drawing's margins, come out as pages.
    for (int i = 0; i < 4; ++i) leafmill::recycle_pixels(weft::Words(40000, 0xA5A5A5A5u));
    RunningSession running(4, {}, UINT64_MAX, 12);
    running.session->set_wants(pages(12));
    weft::Words first;
    for (const auto& want : pages(12)) {
        auto outcome = running.result(want);
        EXPECT_FALSE(outcome.message);
        EXPECT_EQ(outcome.width, 200u);
        EXPECT_EQ(outcome.height, 100u);
        ASSERT_EQ(outcome.pixels.size(), 20000u);
        EXPECT_EQ(outcome.pixels[0], 0xFFFFFFFFu);  // the white background
        EXPECT_EQ(std::count(outcome.pixels.begin(), outcome.pixels.end(), 0xA5A5A5A5u), 0);
        if (first.empty()) first = outcome.pixels;
        EXPECT_EQ(outcome.pixels, first);  // every page draws the same rectangle
        leafmill::recycle_pixels(std::move(outcome.pixels));
    }
    running.with_pool([](leafmill::RenderPool& pool) {
        std::lock_guard guard(pool.shared->parser_lock);
        EXPECT_EQ(pool.shared->parser_state, leafmill::ParserState::Ready);
        EXPECT_TRUE(pool.shared->parser);
    });
}

// The threads of pools whose threads went idle, by thread id.
// The ids of this process's threads, or of those the OS knows by `os_name`.
std::set<pid_t> thread_ids(std::optional<std::string_view> os_name = std::nullopt) {
    std::set<pid_t> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name) && (!os_name || name == *os_name)) ids.insert(std::stoi(task.path().filename().string()));
    }
    return ids;
}

// Taken as they finish: while the first page is slow, the other worker draws every later page
// instead of waiting behind it, and each job is answered once.
TEST(RenderPoolThreads, ASlowPageLeavesNoWorkerIdleBehindIt) {
    constexpr int kPages = 6;
    auto later_drawn = std::make_shared<CallLog>();
    auto first_saw_the_rest = std::make_shared<std::atomic<bool>>(false);
    PoolSeams seams;
    seams.raster = blank_pages([later_drawn, first_saw_the_rest](const weft::ParsedDocument& document, const weft::PageInfo& page, auto&&...) {
        if (&page == &document.pages.front()) *first_saw_the_rest = later_drawn->wait_for_calls(kPages - 1);
        else later_drawn->record(document);
    });
    RunningSession running(2, seams, UINT64_MAX, kPages);
    std::multiset<std::uint64_t> taken;
    running.session->take_as_finished(pages(kPages), 2, [&](leafmill::JobOutcome outcome) {
        EXPECT_FALSE(outcome.message);
        taken.insert(outcome.job.page);
    });
    EXPECT_TRUE(*first_saw_the_rest);
    EXPECT_EQ(taken, (std::multiset<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

// How often the calling thread has slept so far.
long voluntary_switches() {
    std::ifstream in("/proc/thread-self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// A finished page's successor is queued by the collector that hands the page on: the caller sleeps
// through the whole batch instead of waking once a page to want the next.
TEST(RenderPoolThreads, TakingAsFinishedLeavesTheCallerAsleep) {
    constexpr int kPages = 40;
    PoolSeams seams;
    seams.raster = blank_pages([](auto&&...) {});
    RunningSession running(2, seams, UINT64_MAX, kPages);
    std::set<std::uint64_t> taken;
    std::atomic<int> in_each = 0, overlapped = 0;
    const long before = voluntary_switches();
    running.session->take_as_finished(pages(kPages), 2, [&](leafmill::JobOutcome outcome) {
        if (in_each.fetch_add(1) != 0) ++overlapped;
        EXPECT_FALSE(outcome.message);
        taken.insert(outcome.job.page);
        std::this_thread::sleep_for(1ms);  // long enough for a worker to finish its page meanwhile
        --in_each;
    });
    const long slept = voluntary_switches() - before;
    EXPECT_EQ(taken.size(), std::size_t{kPages});
    EXPECT_EQ(overlapped, 0);
    EXPECT_LT(slept, kPages / 4);
}

// What the collector's call of `each` throws reaches the caller, and no later page is handed on.
TEST(RenderPoolThreads, WhatEachThrowsEndsTheBatchForTheCaller) {
    constexpr int kPages = 8;
    PoolSeams seams;
    seams.raster = blank_pages([](auto&&...) {});
    RunningSession running(2, seams, UINT64_MAX, kPages);
    int calls = 0;
    const auto take = [&] {
        running.session->take_as_finished(pages(kPages), 2, [&](leafmill::JobOutcome) {
            if (++calls == 3) throw std::runtime_error("no room for the line");
        });
    };
    EXPECT_THROW(take(), std::runtime_error);
    EXPECT_EQ(calls, 3);
    // The session serves a later batch; pages of the first still drawing are not handed to it twice.
    std::multiset<std::uint64_t> taken;
    running.session->take_as_finished(pages(kPages), 2, [&](leafmill::JobOutcome outcome) { taken.insert(outcome.job.page); });
    EXPECT_EQ(taken, (std::multiset<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(RenderPoolThreads, AnEndedPoolsThreadsServeTheNextPool) {
    struct Seen {
        std::mutex lock;
        pid_t id = 0;
        std::string name, os_name;
    };
    const auto seen = std::make_shared<Seen>();
    PoolSeams seams;
    seams.raster = blank_pages([seen](auto&&...) {
        std::lock_guard guard(seen->lock);
        seen->id = static_cast<pid_t>(syscall(SYS_gettid));
        seen->name = leafmill::current_thread_name();
        seen->os_name = os_thread_name();
    });
    {
        RunningSession first(1, seams);
        first.session->set_wants(pages(1));
        EXPECT_FALSE(first.result(raster_job(0)).message);
    }
    // The ended pool's worker and collector go idle on their own; once two threads wait, every thread
    // the next pool starts is one of them. A generous bound turns a fault into a failure.
    for (int i = 0; i < 1000 && thread_ids("lm-pool-idle").size() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(thread_ids("lm-pool-idle").size(), 2u);
    const std::set<pid_t> before_second = thread_ids();

    RunningSession second(1, seams);
    second.session->set_wants(pages(1));
    EXPECT_FALSE(second.result(raster_job(0)).message);
    std::lock_guard guard(seen->lock);
    EXPECT_TRUE(before_second.contains(seen->id));  // no new thread drew the page
    EXPECT_EQ(seen->name, "leafmill-render-0");
    EXPECT_EQ(seen->os_name, "lm-render-0");
}

// The niceness of one of this process's threads, as the OS shows it.
int thread_niceness(pid_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from the state, the third field
    std::string field;
    for (int at = 3; at <= 19 && fields >> field; ++at) {
    }
    return std::stoi(field);
}

int own_niceness() { return thread_niceness(static_cast<pid_t>(syscall(SYS_gettid))); }

TEST(RenderPoolThreads, WorkersDrawBelowTheCollectorThatPassesTheirPagesOn) {
    const int normal = own_niceness();
    const auto drawn_at = std::make_shared<std::atomic<int>>(normal);
    PoolSeams seams;
    seams.raster = blank_pages([drawn_at](auto&&...) { *drawn_at = own_niceness(); });
    RunningSession running(1, seams);
    running.session->set_wants(pages(1));
    EXPECT_FALSE(running.result(raster_job(0)).message);
    EXPECT_EQ(*drawn_at, std::min(normal + 5, 19));
    const auto collectors = thread_ids("pdf-raster-coll");
    EXPECT_FALSE(collectors.empty());
    for (const pid_t collector : collectors) EXPECT_EQ(thread_niceness(collector), normal);
}

// A thread lowered for a worker cannot come back up: once idle it serves later workers, never a
// collector, although it is the most recently idle.
TEST(RenderPoolThreads, AnIdleThreadServesBodiesOfItsOwnPriorityOnly) {
    struct Ran {
        pid_t id = 0;
        int niceness = 0;
    };
    const auto run = [](leafmill::PoolThreadPriority priority) {
        auto ran = std::make_shared<std::promise<Ran>>();
        auto result = ran->get_future();
        EXPECT_TRUE(leafmill::start_pool_thread("leafmill-priority-test", "lm-prio-test", priority,
                                                [ran] { ran->set_value({static_cast<pid_t>(syscall(SYS_gettid)), own_niceness()}); }));
        return result.get();
    };
    const int normal = own_niceness();
    const Ran lowered = run(leafmill::PoolThreadPriority::Background);
    EXPECT_EQ(lowered.niceness, std::min(normal + 5, 19));
    for (int i = 0; i < 1000 && !thread_ids("lm-pool-idle").contains(lowered.id); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(thread_ids("lm-pool-idle").contains(lowered.id));

    const Ran collector = run(leafmill::PoolThreadPriority::Normal);
    EXPECT_NE(collector.id, lowered.id);
    EXPECT_EQ(collector.niceness, normal);
    const Ran worker = run(leafmill::PoolThreadPriority::Background);
    EXPECT_EQ(worker.id, lowered.id);  // the idle lowered thread, taken again
    EXPECT_EQ(worker.niceness, std::min(normal + 5, 19));
}

TEST(RenderPoolThreads, CrashRetiresTheSharedParseAndSkipsThePage) {
    auto log = std::make_shared<CallLog>();
    auto phases = std::make_shared<std::vector<int>>();
    auto pool_state = std::make_shared<std::weak_ptr<leafmill::PoolShared>>();
    PoolSeams seams;
    seams.raster = blank_pages([log, phases, pool_state](const weft::ParsedDocument& document, auto&&...) {
        if (const auto shared = pool_state->lock()) {
            std::lock_guard guard(shared->slots_lock);
            phases->push_back(shared->slots[0].phase);
        }
        if (log->record(document) == 1) throw std::runtime_error("content exploded");
    });
    RunningSession running(1, seams, UINT64_MAX, 4, [pool_state](leafmill::RenderPool& pool) { *pool_state = pool.shared; });
    const PageJob crashing = raster_job(2);
    running.session->set_wants({crashing});
    const auto crashed = running.result(crashing);
    ASSERT_TRUE(crashed.message);
    EXPECT_EQ(*crashed.message, "renderer crashed on page 3: content exploded");

    const PageJob same_page = raster_job(2, 2, 2 * 65536);
    PageJob other_kind = raster_job(2);
    other_kind.kind = leafmill::kTextJob;
    const PageJob other_page = raster_job(0);
    running.session->set_wants({same_page, other_kind, other_page});
    const auto skipped = running.result(same_page);
    ASSERT_TRUE(skipped.message);
    EXPECT_EQ(*skipped.message, "page 3 was skipped earlier because rendering failed or took too long");
    EXPECT_FALSE(running.result(other_kind).message);
    EXPECT_FALSE(running.result(other_page).message);

    std::lock_guard guard(log->lock);
    EXPECT_EQ(log->calls, 2);
    EXPECT_EQ(*phases, (std::vector<int>{1, 2}));  // the later job ran on a private parse
    running.with_pool([](leafmill::RenderPool& pool) {
        std::lock_guard parser(pool.shared->parser_lock);
        EXPECT_EQ(pool.shared->parser_state, leafmill::ParserState::Retired);
        EXPECT_FALSE(pool.shared->parse_valid->load());
    });
}

TEST(RenderPoolThreads, AWantedDrawRunsOnWhenItsQuickTwinIsNoLongerWanted) {
    struct Draws {
        std::mutex lock;
        int quick = 0, full = 0;
        std::atomic<bool> go{false};
    };
    auto draws = std::make_shared<Draws>();
    auto log = std::make_shared<CallLog>();
    PoolSeams seams;
    // Every draw waits until the test lets it finish, or until it is cancelled.
    seams.raster = blank_pages([draws, log](const weft::ParsedDocument& document, const weft::PageInfo&, weft::InterpreterCache&,
                                const weft::InterpreterSettings& settings, auto&&...) {
        {
            std::lock_guard guard(draws->lock);
            ++(settings.context_flags[3] ? draws->quick : draws->full);
        }
        log->record(document);
        while (!draws->go && !(settings.cancel_flag && settings.cancel_flag->load())) std::this_thread::sleep_for(1ms);
    });
    RunningSession running(2, seams);
    PageJob quick = raster_job(1);
    quick.quick = true;
    const PageJob full = raster_job(1);
    running.session->set_wants({quick, full});
    ASSERT_TRUE(log->wait_for_calls(2));  // both draw at once
    running.session->set_wants({full});   // the quick draw is no longer wanted
    draws->go = true;
    EXPECT_FALSE(running.result(full).message);
    std::lock_guard guard(draws->lock);
    EXPECT_EQ(draws->full, 1);  // not cancelled and drawn again
    EXPECT_EQ(draws->quick, 1);
}

TEST(RenderPoolThreads, RetiredWhileParsingLeavesNoParse) {
    RunningSession running(2, {}, UINT64_MAX, 4, [](leafmill::RenderPool& pool) {
        {
            std::lock_guard guard(pool.shared->parser_lock);
            pool.shared->parser_state = leafmill::ParserState::Parsing;
        }
        leafmill::retire_shared_parse(*pool.shared);
    });
    running.session->set_wants(pages(3));
    for (const auto& want : pages(3)) {
        const auto outcome = running.result(want);
        ASSERT_TRUE(outcome.message);
        EXPECT_EQ(*outcome.message, "the document could not be parsed");
    }
}

TEST(RenderPoolThreads, UnparsableDocumentAnswersEveryJob) {
    auto pool = leafmill::build_render_pool(std::make_shared<const weft::Bytes>(weft::Bytes{'x', 'y'}), 2, {});
    auto session = std::make_shared<leafmill::BatchSession>(std::move(pool), UINT64_MAX);
    ASSERT_TRUE(leafmill::start_pool_collector(session));
    session->set_wants(pages(3));
    for (const auto& want : pages(3)) {
        const auto outcome = session->take_result(want, 60s);
        ASSERT_TRUE(outcome && outcome->message);
        EXPECT_EQ(*outcome->message, "the document could not be parsed");
    }
}

TEST(RenderPoolThreads, CancelWhileWaitingForTheParseGivesTheJobBack) {
    RunningSession running(1, {}, UINT64_MAX, 4, [](leafmill::RenderPool& pool) {
        std::lock_guard guard(pool.shared->parser_lock);
        pool.shared->parser_state = leafmill::ParserState::Parsing;  // as if another worker parsed
    });
    const auto slot_job = [&running] {
        return running.with_pool([](leafmill::RenderPool& pool) {
            std::lock_guard guard(pool.shared->slots_lock);
            return pool.shared->slots[0].job;
        });
    };
    running.session->set_wants({raster_job(0)});
    while (!slot_job()) std::this_thread::sleep_for(1ms);
    running.with_pool([](leafmill::RenderPool& pool) {
        std::lock_guard guard(pool.shared->slots_lock);
        EXPECT_EQ(pool.shared->slots[0].phase, 0);
    });
    running.session->set_wants({});  // cancels the waiting job
    while (slot_job()) std::this_thread::sleep_for(1ms);
    // The worker empties its slot just before it hands the job back to the queue.
    const auto job_given_back = [&running] {
        return running.with_pool([](leafmill::RenderPool& pool) {
            std::lock_guard guard(pool.queue->lock);
            return pool.queue->in_flight.empty();
        });
    };
    for (int waited = 0; waited < 5000 && !job_given_back(); ++waited) std::this_thread::sleep_for(1ms);
    running.with_pool([](leafmill::RenderPool& pool) {
        {
            std::lock_guard guard(pool.queue->lock);
            EXPECT_TRUE(pool.queue->in_flight.empty());
            EXPECT_TRUE(pool.queue->pending.empty());
        }
        {
            std::lock_guard guard(pool.shared->parser_lock);
            EXPECT_EQ(pool.shared->parser_state, leafmill::ParserState::Parsing);  // it made no parse
            pool.shared->parser_state = leafmill::ParserState::Empty;
        }
    });
    running.session->set_wants({raster_job(1)});
    EXPECT_FALSE(running.result(raster_job(1)).message);
}

// Every job blocks until cancelled; the clock moves past the limit each time one runs, until
// every want is answered.
struct OverrunRun {
    std::vector<leafmill::JobOutcome> outcomes;
    std::vector<std::string> names;
    std::size_t handles = 0;
    std::uint64_t abandoned = 0, respawn_budget = 0;
};

OverrunRun run_with_overruns(std::size_t workers, std::uint64_t wanted_pages) {
    auto clock = std::make_shared<ManualClock>();
    auto log = std::make_shared<CallLog>();
    PoolSeams seams;
    seams.now = [clock] { return clock->now(); };
    seams.raster = blank_pages([log](const weft::ParsedDocument& document, const weft::PageInfo&, weft::InterpreterCache&,
                         const weft::InterpreterSettings& settings, auto&&...) {
        log->record(document);
        pool_test::block_until_cancelled(settings);
    });
    RunningSession running(workers, seams);
    const auto wants = pages(wanted_pages);
    running.session->set_wants(wants);
    OverrunRun run;
    // Each time a job has started running since the last move, move the clock past the limit.
    int moved_at_calls = 0;
    for (auto give_up = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < give_up;) {
        const auto abandoned = running.with_pool([](leafmill::RenderPool& pool) {
            std::lock_guard guard(pool.abandoned_lock);
            return pool.abandoned_workers;
        });
        if (abandoned >= 2 * workers) break;
        int calls = 0;
        {
            std::lock_guard guard(log->lock);
            calls = log->calls;
        }
        if (calls > moved_at_calls) {
            clock->advance(20s + 1ns);
            moved_at_calls = calls;
        }
        std::this_thread::sleep_for(1ms);
    }
    for (const auto& want : wants) run.outcomes.push_back(running.result(want));
    running.with_pool([&run](leafmill::RenderPool& pool) {
        run.handles = pool.thread_handles.size();
        run.abandoned = pool.abandoned_workers;
        run.respawn_budget = pool.respawn_budget;
    });
    std::lock_guard guard(log->lock);
    run.names = log->thread_names;
    return run;
}

TEST(RenderPoolTimeLimit, OverrunsRetryOnAPrivateParseThenSkipAndExhaustTheWorkers) {
    const std::string took_longer = "page 1 took longer than 20 s and was skipped; the page may be damaged or extremely complex";
    const std::string exhausted = "all render workers exceeded their time limits; close and reopen the document to try again";
    // One worker: its first overrun (shared parse) gives the job back to a replacement worker; the
    // second (private parse) skips the page; with no budget left the pool is exhausted.
    const auto one = run_with_overruns(1, 3);
    ASSERT_EQ(one.outcomes.size(), 3u);
    EXPECT_EQ(one.outcomes[0].message.value_or(""), took_longer);
    EXPECT_EQ(one.outcomes[1].message.value_or(""), exhausted);
    EXPECT_EQ(one.outcomes[2].message.value_or(""), exhausted);
    EXPECT_EQ(one.handles, 2u);
    EXPECT_EQ(one.abandoned, 2u);
    EXPECT_EQ(one.names, (std::vector<std::string>{"leafmill-render-0", "leafmill-render-1"}));

    // Two workers: two replacements, then none; four overruns exhaust the pool.
    const auto two = run_with_overruns(2, 4);
    EXPECT_EQ(two.handles, 4u);
    EXPECT_EQ(two.abandoned, 4u);
    EXPECT_EQ(two.respawn_budget, 0u);
    // Replacements continue the count; which of them reach the raster function depends on timing.
    const std::set<std::string> names(two.names.begin(), two.names.end());
    EXPECT_TRUE(names.contains("leafmill-render-0") && names.contains("leafmill-render-1"));
    for (const auto& name : names)
        EXPECT_TRUE(name == "leafmill-render-0" || name == "leafmill-render-1" || name == "leafmill-render-2" || name == "leafmill-render-3") << name;
    int exhausted_count = 0;
    for (std::size_t page = 0; page < two.outcomes.size(); ++page) {
        const auto message = two.outcomes[page].message.value_or("");
        exhausted_count += message == exhausted;
        EXPECT_TRUE(message == exhausted || message == leafmill::overrun_message(raster_job(page), 20s)) << message;
    }
    EXPECT_GE(exhausted_count, 1);  // which pages overran depends on when each worker started
}

TEST(RenderPoolInline, EveryPageAnswersWhenNoThreadStarts) {
    auto log = std::make_shared<CallLog>();
    PoolSeams seams;
    seams.thread_start_fails = [](std::uint64_t) { return true; };
    seams.raster = blank_pages([log](const weft::ParsedDocument& document, auto&&...) {
        if (log->record(document) == 2) throw "inline failure";
    });
    RunningSession running(3, seams, UINT64_MAX, 5);
    running.with_pool([](leafmill::RenderPool& pool) {
        EXPECT_TRUE(pool.thread_handles.empty());
        ASSERT_TRUE(pool.inline_renderer);
        EXPECT_TRUE(pool.inline_renderer->parse.has_value());
        EXPECT_EQ(pool.shared->slots.size(), 3u);  // the idle slots of the failed starts stay
    });
    running.session->set_wants(pages(5));
    std::vector<std::string> messages;
    for (const auto& want : pages(5)) messages.push_back(running.result(want).message.value_or("drawn"));
    EXPECT_EQ(messages, (std::vector<std::string>{"drawn", "renderer crashed on page 2: inline failure", "drawn", "drawn", "drawn"}));
    std::lock_guard guard(log->lock);
    ASSERT_EQ(log->documents.size(), 5u);
    EXPECT_EQ(log->documents[0], log->documents[1]);
    EXPECT_NE(log->documents[1], log->documents[2]);  // parsed again after the crash
}

}  // namespace
