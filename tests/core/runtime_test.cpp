/*
 * Checks the pieces that run work off the calling thread or contain its failures: the blocking
 * pool, run_task, the poisoning mutex and the shared io runtime. Waits on other threads have a
 * time limit, so a stuck job fails a check rather than waiting without end.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <vector>

#include "core/io_runtime.hpp"
#include "core/poison.hpp"

namespace tw {
namespace {

TEST(BlockingPool, GrowsSoBlockedJobsDoNotStarveNewOnes) {
  // Many jobs that wait on each other only finish if each gets its own thread.
  constexpr int kJobs = 64;
  std::atomic<int> arrived{0};
  std::promise<void> all;
  auto all_future = all.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < kJobs; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    spawn_blocking([&, p] {
      // The last job to arrive releases the others. With fewer than 64 threads the count would
      // stop short and none would finish.
      if (++arrived == kJobs) all.set_value();
      all_future.wait();
      p->set_value();
    });
  }
  for (auto& f : done) EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(wait_blocking_idle(10000));
}

TEST(Task, ExceptionsBecomeFailedTaskTexts) {
  auto ok = run_task<int>([]() -> Result<int> { return 7; });
  EXPECT_EQ(ok.value(), 7);
  auto err = run_task<int>([]() -> Result<int> { return fail("plain error"); });
  EXPECT_EQ(err.error(), "plain error");
  // The message is quoted and its own quotes are escaped. The task's number is not known here, so
  // only the end is compared.
  auto thrown = run_task<int>([]() -> Result<int> { throw std::runtime_error("bad \"thing\""); });
  EXPECT_TRUE(thrown.error().ends_with(" panicked with message \"bad \\\"thing\\\"\"")) << thrown.error();
  // A thrown int carries no message, so the text stops at "panicked".
  auto odd = run_task<int>([]() -> Result<int> { throw 5; });
  EXPECT_TRUE(odd.error().starts_with("task ") && odd.error().ends_with(" panicked")) << odd.error();
  EXPECT_EQ(task_cancelled_text(3), "task 3 was cancelled");
}

TEST(PoisonGuard, ReleaseByExceptionPoisons) {
  PoisonableMutex m;
  try {
    PoisonGuard g(m);
    throw std::runtime_error("x");
  } catch (...) {
  }
  // The guard was destroyed while the exception unwound the block, which sets the flag; leaving a
  // scope normally does not.
  EXPECT_TRUE(m.poisoned());
  PoisonableMutex clean;
  { PoisonGuard g(clean); }
  EXPECT_FALSE(clean.poisoned());
}

TEST(IoRuntime, RunsTimers) {
  std::promise<void> fired;
  boost::asio::steady_timer timer(io_runtime(), std::chrono::milliseconds(10));
  // This thread only waits, so the handler must run on a thread that already serves io_runtime().
  timer.async_wait([&](auto) { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace tw
