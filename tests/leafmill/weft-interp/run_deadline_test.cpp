// The time limit of page runs counts the running thread's processor time, so a run kept off the
// processor by a busy machine is not cut; each run is timed from its own start, and a limit of zero
// is spent before the run begins.
#include <gtest/gtest.h>

#include <thread>

#include "interp/run_deadline.hpp"

namespace weft {
namespace {

// Spends processor time until `flag` is raised, ten seconds more at most; whether it was.
bool spin_until_raised(const std::atomic<bool>& flag) {
    const auto thread_seconds = [] {
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return spent.tv_sec;
    };
    const auto until = thread_seconds() + 10;
    while (!flag.load() && thread_seconds() < until) {
    }
    return flag.load();
}

TEST(RunDeadline, OnlyProcessorTimeSpendsTheLimit) {
    RunDeadline deadline(std::chrono::milliseconds(100));
    const auto flag = deadline.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(deadline.passed()) << "time off the processor counted";
    EXPECT_TRUE(spin_until_raised(*flag)) << "ten seconds of processor time did not stop the run";
    EXPECT_TRUE(deadline.passed());
}

TEST(RunDeadline, EachRunIsTimedFromItsOwnStart) {
    RunDeadline deadline(std::chrono::milliseconds(100));
    const auto first = deadline.start();
    ASSERT_TRUE(spin_until_raised(*first));
    const auto second = deadline.start();
    EXPECT_FALSE(deadline.passed());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second->load());
    EXPECT_TRUE(spin_until_raised(*second));
}

TEST(RunDeadline, ALimitOfZeroIsSpentAtOnce) {
    RunDeadline deadline(std::chrono::milliseconds(0));
    EXPECT_FALSE(deadline.passed());  // no run yet
    EXPECT_TRUE(deadline.start()->load());
    EXPECT_TRUE(deadline.passed());
}

}  // namespace
}  // namespace weft
