// What a scheduling pass gives the pool: the ordered job list from the pending wants, applied to a
// pool whose jobs the test holds (no worker takes them), and the cancelling of running jobs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

using leafmill::PageJob;
using leafmill::TileRect;

// The two tiles share a row and a size and differ in x, which is the part of a tile that describe
// prints, so p2@0 and p2@256 can be told apart.
constexpr TileRect kTile{0, 0, 256, 256};
constexpr TileRect kTile2{256, 0, 256, 256};

// Tag 65536 stands for scale 1, as want_test.cpp shows with 98304 giving 1.5. Both helpers keep
// the tag fixed, so jobs here differ in page, tile and quick alone.
Want whole(std::uint64_t page, bool visible, bool quick = false) { return make_want(page, 65536, std::nullopt, visible, quick); }
Want tile(std::uint64_t page, bool visible, TileRect rect = kTile) { return make_want(page, 65536, rect, visible, false); }

// PageJob counts pages from 0 while wants count from 1, hence the + 1: page 3, tile x 256, quick
// prints as "p3@256q". Tag and the rest of the tile are left out, so a test must not depend on
// them showing.
std::string describe(const PageJob& job) {
  std::string text = fmt::format("p{}", job.page + 1);
  if (job.tile) text += fmt::format("@{}", job.tile->x);
  if (job.quick) text += "q";
  return text;
}

std::string describe(const std::vector<PageJob>& jobs) {
  std::string text;
  for (const auto& job : jobs) {
    // The space goes between jobs and not before the first, so an empty list prints as "", the
    // text the "empty" case expects.
    if (!text.empty()) text += ' ';
    text += describe(job);
  }
  return text;
}

// Runs the planner on a bare state, without a pool. Visible wants come first in list order;
// prefetch then fills what is left of the thread count. With 4 threads and pages 1, 3 and 5
// visible there is room for 4 - 3 = 1 more, page 2. With 2 threads and three visible pages nothing
// is left, so page 4 is dropped but no visible page is.
TEST(Scheduling, TheJobListIsVisibleWantsThenAPrefetchBoundedByTheWorkers) {
  // A plain whole page gives way only to a visible tile of the same page. The "equal keys" row
  // shows that planning does not remove duplicates: the visible p2@0 and the prefetched p2@0 both
  // come out, on either side of p2@256.
  const struct {
    const char* name;
    std::vector<Want> wants;
    std::size_t threads;
    const char* jobs;
  } cases[] = {
      {"empty", {}, 4, ""},
      {"tiles hide the plain whole page", {whole(3, true), tile(3, true)}, 4, "p3@0"},
      {"a quick whole page is kept", {whole(3, true, true), tile(3, true)}, 4, "p3q p3@0"},
      {"tiles not visible hide nothing", {whole(3, true), tile(3, false)}, 4, "p3 p3@0"},
      {"tiles of another page hide nothing", {whole(3, true), tile(4, true)}, 4, "p3 p4@0"},
      {"three visible, one prefetch", {whole(1, true), whole(2, false), whole(3, true), whole(4, false), whole(5, true),
                                       whole(6, false), whole(7, false), whole(8, false)}, 4, "p1 p3 p5 p2"},
      {"visible wants are never limited", {whole(1, true), whole(2, true), whole(3, true), whole(4, false)}, 2, "p1 p2 p3"},
      {"prefetch in list order", {whole(9, false), whole(8, false), whole(7, false)}, 2, "p9 p8"},
      {"equal keys stay in the list", {tile(2, true), tile(2, false), tile(2, true, kTile2)}, 3, "p2@0 p2@256 p2@0"},
  };
  for (const auto& c : cases) {
    RasterSessionState state;
    state.wants = c.wants;
    EXPECT_EQ(describe(plan_raster_jobs(state, c.threads)), c.jobs) << c.name;
  }
}

// Four threads leave room for all three pages, so pages 2 and 3 can be missing only because of the
// kept result and the held-back entry.
TEST(Scheduling, KeptResultsAndHeldBackWantsAreNotPending) {
  RasterSessionState state;
  state.wants = {whole(1, true), whole(2, true), whole(3, true)};
  // An empty outcome is enough here: the entry under the page's key is what keeps the job out of
  // the plan.
  state.results.emplace(whole(2, true).key, leafmill::JobOutcome{});
  state.held_back.insert(whole(3, true).key);
  EXPECT_EQ(describe(plan_raster_jobs(state, 4)), "p1");
}

// Drives raster_set_wants against a pool without workers, so pending, in_flight and results change
// only when the scheduler or a helper below changes them. The helpers play the worker's part.
class HeldPool : public ::testing::Test {
 protected:
  // The 4 is the session's thread count. The pool underneath is built for one worker, which does
  // not start.
  std::shared_ptr<RasterSession> session = test::held_session(4);

  void schedule(std::vector<Want> wants) { raster_set_wants(*session, std::move(wants)); }
  template <class Body>
  void with_queue(Body&& body) {
    // The lease has to outlive the queue guard and the body, since the queue is reached through
    // it. A null lease makes ASSERT_TRUE return from this helper alone: the body's checks are
    // skipped and the test goes on, already marked as failed.
    auto lease = session->lock_pool();
    ASSERT_TRUE(lease);
    std::lock_guard guard(lease->pool().queue->lock);
    body(*lease->pool().queue);
  }
  // Puts a job on a worker slot as if a worker had taken it; answers the slot's flags.
  struct Flags {
    // These are shared handles to the slot's own flags, so a test can read them after a later
    // schedule without taking a pool lock again.
    leafmill::SharedFlag cancel, valid;
  };
  Flags start_running(const PageJob& job) {
    auto lease = session->lock_pool();
    auto& pool = lease->pool();
    {
      // Leaving pending and entering in_flight happen under one lock, so the scheduler cannot see
      // the job in both places or in neither. The guard ends before slots_lock is taken, so the
      // two locks are not held together here.
      std::lock_guard guard(pool.queue->lock);
      std::erase(pool.queue->pending, job);
      pool.queue->in_flight.insert(job);
    }
    std::lock_guard guard(pool.shared->slots_lock);
    auto& slot = pool.shared->slots.emplace_back();
    slot.job = job;
    return {slot.cancel, slot.valid};
  }
  void finish(const PageJob& job) {
    auto lease = session->lock_pool();
    auto& queue = *lease->pool().queue;
    std::lock_guard guard(queue.lock);
    // Tests also finish a job that was never started. The erase then does nothing and the job
    // stays in pending until the next schedule rebuilds the list.
    queue.in_flight.erase(job);
    // The 16 is the size charged for this result and must match what is added to result_bytes
    // below, the total the tests read back.
    queue.results.push_back({leafmill::message_outcome("done", job), 16, {leafmill::make_flag(true)}});
    queue.result_bytes += 16;
  }
};

// The repeated tile collapses into one job, leaving p2@0, p3, p1 by urgency. Ranks count from 0 in
// that order, and pending holds the same list reversed so that the next job to take is at the
// back.
TEST_F(HeldPool, TheStackHoldsTheMostUrgentJobLastWithRanksInListOrder) {
  schedule({whole(1, false), tile(2, true), tile(2, true), whole(3, true)});
  with_queue([](leafmill::JobQueue& queue) {
    EXPECT_EQ(describe(queue.pending), "p1 p3 p2@0");
    EXPECT_EQ(queue.wanted.at(tile(2, true).key), 0u);
    EXPECT_EQ(queue.wanted.at(whole(3, true).key), 1u);
    // Page 1 was scheduled as not visible but is looked up through a visible want. This works
    // because the key leaves visibility out.
    EXPECT_EQ(queue.wanted.at(whole(1, true).key), 2u);
    EXPECT_EQ(queue.wanted.size(), 3u);
  });
}

// The second list reverses the first three pages and adds page 4. Page 1 is running and page 2 has
// a result waiting, so pages 3 and 4 remain, and pending reads "p4 p3" with the most urgent last.
TEST_F(HeldPool, RunningAndFinishedJobsStillWantedAreNeitherRestartedNorCancelled) {
  schedule({whole(1, true), whole(2, true), whole(3, true)});
  auto running = start_running(whole(1, true).key);
  finish(whole(2, true).key);
  schedule({whole(3, true), whole(2, true), whole(1, true), whole(4, true)});
  with_queue([](leafmill::JobQueue& queue) {
    EXPECT_EQ(describe(queue.pending), "p4 p3");
    ASSERT_EQ(queue.results.size(), 1u);
    EXPECT_EQ(queue.result_bytes, 16u);
  });
  EXPECT_FALSE(running.cancel->load());
  EXPECT_TRUE(running.valid->load());
}

// Covers the three places a job can be: page 3 pending, page 1 on a slot, page 2 finished. The
// byte total must return to 0 along with the results, and the running job sees cancel raised and
// valid lowered.
TEST_F(HeldPool, AnEmptyListClearsThePoolAndCancelsEveryRunningJob) {
  schedule({whole(1, true), whole(2, true), whole(3, true)});
  auto running = start_running(whole(1, true).key);
  finish(whole(2, true).key);
  schedule({});
  with_queue([](leafmill::JobQueue& queue) {
    EXPECT_TRUE(queue.pending.empty());
    EXPECT_TRUE(queue.wanted.empty());
    EXPECT_TRUE(queue.results.empty());
    EXPECT_EQ(queue.result_bytes, 0u);
  });
  EXPECT_TRUE(running.cancel->load());
  EXPECT_FALSE(running.valid->load());
}

// Pages 1 and 2 run in both forms, and the new list keeps one form of each: quick for page 1, full
// for page 2. All four jobs survive. Page 3 has no wanted twin, so its job is the one cancelled.
TEST_F(HeldPool, CancellingIgnoresQuickSoAWantedJobNeverGoesWithItsUnwantedTwin) {
  schedule({whole(1, true), whole(1, true, true), whole(2, true), whole(2, true, true), whole(3, true, true)});
  auto plain = start_running(whole(1, true).key);
  auto quick = start_running(whole(1, true, true).key);
  auto other = start_running(whole(2, true).key);
  auto other_quick = start_running(whole(2, true, true).key);
  auto gone = start_running(whole(3, true, true).key);
  schedule({whole(1, true, true), whole(2, true)});
  EXPECT_FALSE(plain.cancel->load());  // its quick twin is wanted
  EXPECT_FALSE(quick.cancel->load());
  EXPECT_FALSE(other.cancel->load());
  EXPECT_FALSE(other_quick.cancel->load());  // its full twin is wanted
  EXPECT_TRUE(gone.cancel->load());
  EXPECT_FALSE(gone.valid->load());
}

// While the lock counts as poisoned lock_pool answers null, and the second schedule must leave
// page 1 pending rather than swap in page 2.
TEST_F(HeldPool, APoisonedPoolLockLeavesThePoolAlone) {
  schedule({whole(1, true)});
  session->set_pool_lock_poisoned_for_test(true);
  schedule({whole(2, true)});
  EXPECT_EQ(session->lock_pool(), nullptr);
  // The mark has to be cleared before looking inside, because with_queue needs a lease of its own.
  session->set_pool_lock_poisoned_for_test(false);
  with_queue([](leafmill::JobQueue& queue) { EXPECT_EQ(describe(queue.pending), "p1"); });
}

}  // namespace
}  // namespace tw::viewer
