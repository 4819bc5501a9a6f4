// Job keys and the queue operations, without threads.
#include <gtest/gtest.h>

#include <unordered_set>

#include "pool_test_support.hpp"

namespace {

using leafmill::JobOutcome;
using leafmill::JobQueue;
using leafmill::PageJob;
using pool_test::raster_job;

// Changes one field at a time and shows that each change makes a different key. Scale is the
// subtle one: 0.0f == -0.0f holds for floats, yet these two keys must differ.
TEST(JobKey, EveryFieldCountsAndScaleByBits) {
    const PageJob base = raster_job(1, 0.0f);
    // Index 0 stays an untouched copy of base, so a field missing from the comparison would merge
    // its variant with it.
    std::vector<PageJob> variants(7, base);
    variants[1].page = 2;
    variants[2].tag = 7;
    variants[3].tile = leafmill::TileRect{0, 0, 256, 256};
    variants[4].scale = -0.0f;
    variants[5].kind = leafmill::kTextJob;
    variants[6].quick = true;
    std::unordered_set<PageJob, leafmill::JobKeyHash> keys(variants.begin(), variants.end());
    // The count rests on equality: a hash that ignored a field would only put two unequal keys in
    // one bucket.
    EXPECT_EQ(keys.size(), variants.size());
    EXPECT_EQ(base, raster_job(1, 0.0f));
    // Equal keys must hash alike, or a set lookup with a freshly built job would miss the stored
    // one.
    EXPECT_EQ(leafmill::JobKeyHash{}(base), leafmill::JobKeyHash{}(raster_job(1, 0.0f)));
    EXPECT_NE(base, variants[4]);  // 0.0 and -0.0
    EXPECT_TRUE(leafmill::same_but_quick(base, variants[6]));
    EXPECT_FALSE(leafmill::same_but_quick(base, variants[4]));
    auto tiled = variants[3];
    tiled.tile->x = 1;
    EXPECT_NE(tiled, variants[3]);
}

// Each of the pixels counts as 4 bytes in the queue's budget, so 10 of them add 40.
JobOutcome outcome_for(const PageJob& job, std::size_t pixels = 0) {
    JobOutcome outcome;
    outcome.job = job;
    outcome.pixels.resize(pixels);
    return outcome;
}

// take_next_job hands out nothing once 32 results wait, their bytes reach 32 MiB, or the queue is
// closed, even with jobs pending.
TEST(JobQueue, TakingStopsAtTheResultLimits) {
    struct Case {
        const char* name;
        std::size_t results;
        std::uint64_t bytes;
        bool closed;
        bool takes;
    };
    // Both limits are inclusive and tried on either side: 31 results against 32, and 33,554,431
    // bytes against 33,554,432.
    const Case cases[] = {
        {"room", 31, 0, false, true},
        {"32 results", 32, 0, false, false},
        {"budget reached", 1, 32 * 1024 * 1024, false, false},
        {"just under budget", 1, 32 * 1024 * 1024 - 1, false, true},
        {"closed", 0, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobQueue queue;
        queue.pending = {raster_job(5), raster_job(6)};
        for (std::size_t i = 0; i < c.results; ++i) queue.results.push_back({outcome_for(raster_job(100 + i)), 0, {}});
        // Set by hand, not summed from the results, so that one small result can stand for a full
        // budget and each limit is tested alone.
        queue.result_bytes = c.bytes;
        queue.closed = c.closed;
        const auto job = leafmill::take_next_job(queue);
        EXPECT_EQ(job.has_value(), c.takes);
        if (job) {
            EXPECT_EQ(*job, raster_job(6));  // the end of the list runs first
            EXPECT_TRUE(queue.in_flight.contains(*job));
        }
    }
}

// `wanted` maps a job to its rank, and `pending` is held in falling rank so that the best job sits
// at the end, where take_next_job looks.
TEST(JobQueue, WantedAndReturnedJobs) {
    JobQueue queue;
    queue.in_flight.insert(raster_job(1));
    EXPECT_FALSE(leafmill::job_still_wanted(queue, raster_job(1)));  // empty `wanted`: nothing runs
    // Asking about an unwanted job also releases it from in_flight, so the question is not free of
    // side effects.
    EXPECT_TRUE(queue.in_flight.empty());

    queue.wanted = {{raster_job(0), 0}, {raster_job(1), 1}, {raster_job(2), 2}, {raster_job(3), 3}};
    queue.pending = {raster_job(3), raster_job(1)};
    EXPECT_TRUE(leafmill::job_still_wanted(queue, raster_job(2)));
    leafmill::give_back_job(queue, raster_job(2));
    leafmill::give_back_job(queue, raster_job(0));
    leafmill::give_back_job(queue, raster_job(1));  // already pending
    leafmill::give_back_job(queue, raster_job(9));  // not wanted
    // Starting from 3, 1: job 2 goes between them by rank, job 0 goes to the end and would run
    // next, and the last two calls change nothing.
    EXPECT_EQ(queue.pending, (std::vector<PageJob>{raster_job(3), raster_job(2), raster_job(1), raster_job(0)}));
}

// A posted job leaves in_flight whether its result is kept, given back or dropped. queue_result
// returns true here only after the queue has closed.
TEST(JobQueue, PostingResults) {
    JobQueue queue;
    queue.wanted = {{raster_job(0), 0}, {raster_job(1), 1}};
    queue.in_flight = {raster_job(0), raster_job(1), raster_job(2)};
    EXPECT_FALSE(leafmill::queue_result(queue, outcome_for(raster_job(0), 10), {leafmill::make_flag(true)}));
    ASSERT_EQ(queue.results.size(), 1u);
    // A fixed 144 bytes for the outcome plus 10 pixels of 4 bytes, 184 in all.
    EXPECT_EQ(queue.result_bytes, 144u + 40u);
    EXPECT_FALSE(queue.in_flight.contains(raster_job(0)));

    // A dead liveness flag gives the job back instead.
    EXPECT_FALSE(leafmill::queue_result(queue, outcome_for(raster_job(1)), {leafmill::make_flag(true), leafmill::make_flag(false)}));
    // One dead flag among several is enough to refuse the result, and the job goes back to pending
    // because it is still wanted.
    EXPECT_EQ(queue.results.size(), 1u);
    EXPECT_EQ(queue.pending, std::vector<PageJob>{raster_job(1)});

    // An unwanted job's result is dropped.
    EXPECT_FALSE(leafmill::queue_result(queue, outcome_for(raster_job(2)), {}));
    EXPECT_EQ(queue.results.size(), 1u);
    EXPECT_TRUE(queue.in_flight.empty());

    // Closing frees the waiting results and must reset their byte count with them.
    leafmill::close_job_queue(queue);
    EXPECT_TRUE(queue.results.empty());
    EXPECT_EQ(queue.result_bytes, 0u);
    queue.in_flight.insert(raster_job(0));
    // The true return tells the caller that the queue is closed; the job is still released from
    // in_flight.
    EXPECT_TRUE(leafmill::queue_result(queue, outcome_for(raster_job(0)), {}));
    EXPECT_TRUE(queue.in_flight.empty());
}

TEST(JobQueue, TextResultsCountTheirText) {
    // Two items of 40 and 20 reserved text bytes, room for 4 items, 6 group numbers and 5 kinds.
    auto text = std::make_shared<leafmill::text::PageText>();
    // Resizing to 2 stays within the reserved room, so the capacity remains larger than the size
    // and the test can tell which of them is counted.
    text->items.reserve(4);
    text->items.resize(2);
    text->items[0].text.reserve(40);
    text->items[1].text.reserve(20);
    text->item_groups.reserve(6);
    text->item_kinds.reserve(5);
    // Read back through capacity() because reserve may give more than was asked. With exact
    // capacities this is 80 + 320 + 24 + 5 + 40 + 20 = 489 bytes.
    const std::uint64_t text_bytes =
        80 + 80 * text->items.capacity() + 4 * text->item_groups.capacity() + text->item_kinds.capacity() +
        text->items[0].text.capacity() + text->items[1].text.capacity();
    JobOutcome outcome = outcome_for(raster_job(0));
    outcome.page_text = text;
    EXPECT_EQ(leafmill::outcome_bytes(outcome), 144 + text_bytes);

    // A page of 32 MiB of text fills the results' budget: no further job is taken.
    auto big = std::make_shared<leafmill::text::PageText>();
    big->items.resize(1);
    big->items[0].text.assign(32 * 1024 * 1024, 'x');
    outcome.page_text = big;
    JobQueue queue;
    queue.wanted = {{raster_job(0), 0}, {raster_job(1), 1}};
    queue.pending = {raster_job(1)};
    queue.in_flight = {raster_job(0)};
    EXPECT_FALSE(leafmill::queue_result(queue, std::move(outcome), {}));
    ASSERT_EQ(queue.results.size(), 1u);
    // Only one result waits and a wanted job is pending, so the bytes alone cause the refusal.
    EXPECT_FALSE(leafmill::take_next_job(queue));
}

// The walk skips jobs that are in flight or claimed: from the end, 3 is returned, 2 is in flight,
// 1 is claimed, and 0 is returned.
TEST(JobQueue, UnclaimedJobsWalkFromTheEnd) {
    JobQueue queue;
    queue.in_flight = {raster_job(2)};
    const std::vector<PageJob> list = {raster_job(0), raster_job(1), raster_job(2), raster_job(3)};
    const std::unordered_set<PageJob, leafmill::JobKeyHash> claimed = {raster_job(1)}, none;
    std::vector<PageJob> seen;
    leafmill::UnclaimedJobs walk(list, queue, claimed);
    while (const auto job = walk.next_unclaimed_job()) seen.push_back(*job);
    EXPECT_EQ(seen, (std::vector<PageJob>{raster_job(3), raster_job(0)}));
    seen.clear();
    // With nothing claimed job 1 comes back, while job 2 stays hidden because the queue still has
    // it in flight.
    leafmill::UnclaimedJobs all(list, queue, none);
    while (const auto job = all.next_unclaimed_job()) seen.push_back(*job);
    EXPECT_EQ(seen, (std::vector<PageJob>{raster_job(3), raster_job(1), raster_job(0)}));
}

// Seconds are rounded with halves going to the even number, so 2.5 gives 2 and 3.5 gives 4, and
// the result is at least 1, so 0.4 does not read as 0.
TEST(TimeLimitMessage, KindsAndRounding) {
    using namespace std::chrono_literals;
    // Job pages count from 0 and messages from 1, so page 4 is reported as page 5.
    PageJob text = raster_job(4);
    text.kind = leafmill::kTextJob;
    const std::string tail = " s and was skipped; the page may be damaged or extremely complex";
    EXPECT_EQ(leafmill::overrun_message(text, 20s), "text extraction for page 5 took longer than 20" + tail);
    EXPECT_EQ(leafmill::overrun_message(raster_job(0), 400ms), "page 1 took longer than 1" + tail);
    EXPECT_EQ(leafmill::overrun_message(raster_job(0), 2500ms), "page 1 took longer than 2" + tail);
    EXPECT_EQ(leafmill::overrun_message(raster_job(0), 3500ms), "page 1 took longer than 4" + tail);
    EXPECT_EQ(leafmill::overrun_message(raster_job(0), 20s), "page 1 took longer than 20" + tail);
}

}  // namespace
