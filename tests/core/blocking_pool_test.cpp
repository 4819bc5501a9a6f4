// The blocking pool on its own: jobs handed over together each start at once.
#include "core/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;

// A new pool with no thread yet. Its detached threads use it after the test, so it is never freed.
BlockingPool& fresh_pool() {
  static auto* pools = new std::vector<std::unique_ptr<BlockingPool>>;
  return *pools->emplace_back(std::make_unique<BlockingPool>());
}

TEST(BlockingPoolStart, TwoShortJobsFinishWhileALongOneHoldsTheOnlyIdleThread) {
  for (int round = 0; round < 20; ++round) {
    BlockingPool& pool = fresh_pool();
    pool.submit([] {});
    ASSERT_TRUE(pool.wait_idle(60'000));  // one thread, idle

    std::promise<void> release_long;
    std::shared_future<void> released = release_long.get_future().share();
    auto first_done = std::make_shared<std::promise<void>>(), second_done = std::make_shared<std::promise<void>>();
    pool.submit([released] { released.wait(); });
    pool.submit([first_done] { first_done->set_value(); });
    pool.submit([second_done] { second_done->set_value(); });
    const bool both = first_done->get_future().wait_for(60s) == std::future_status::ready &&
                      second_done->get_future().wait_for(60s) == std::future_status::ready;
    release_long.set_value();
    ASSERT_TRUE(both) << "round " << round << ": a short job waited behind the long one";
    ASSERT_TRUE(pool.wait_idle(60'000));
  }
}

}  // namespace
}  // namespace tw
