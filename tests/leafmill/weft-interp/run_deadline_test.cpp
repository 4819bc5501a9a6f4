// The time limit of a page run counts the running thread's processor time, so a run kept off the
// processor by a busy machine is not cut; a limit of zero is spent before the run starts.
#include <gtest/gtest.h>

#include <thread>

#include "interp/run_deadline.hpp"

namespace weft {
namespace {

TEST(RunDeadline, OnlyProcessorTimeSpendsTheLimit) {
    const RunDeadline deadline(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(deadline.passed()) << "time off the processor counted";
    timespec spent{};
    do clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    while (!deadline.passed() && spent.tv_sec < 10);
    EXPECT_TRUE(deadline.flag()->load()) << "ten seconds of processor time did not stop the run";
}

TEST(RunDeadline, ALimitOfZeroIsSpentAtOnce) {
    const RunDeadline deadline(std::chrono::milliseconds(0));
    EXPECT_TRUE(deadline.passed());
}

}  // namespace
}  // namespace weft
