/*
 * Drives a real render pool for the tests: raster functions report to a shared log from worker
 * threads, while the test thread waits on that log or on a session's results.
 */
#include "pool_test_support.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace pool_test {

int CallLog::record(const weft::ParsedDocument& document) {
    int number = 0;
    {
        std::lock_guard guard(lock);
        number = ++calls;
        thread_names.push_back(leafmill::current_thread_name());
        documents.push_back(&document);
    }
    changed.notify_all();
    return number;
}

bool CallLog::wait_for_calls(int count) {
    std::unique_lock guard(lock);
    // The predicate is tested before sleeping, so calls already recorded count.
    return changed.wait_for(guard, 60s, [&] { return calls >= count; });
}

// A null cancel_flag never ends the wait.
void block_until_cancelled(const weft::InterpreterSettings& settings) {
    while (!settings.cancel_flag || !settings.cancel_flag->load()) std::this_thread::sleep_for(1ms);
}

RunningSession::RunningSession(std::size_t workers, leafmill::PoolSeams seams, std::uint64_t budget, int pages,
                               std::function<void(leafmill::RenderPool&)> adjust) {
    auto pool = leafmill::build_render_pool(pdf_with_pages(pages), workers, leafmill::RenderOptions{}, std::move(seams));
    // Runs before the session owns the pool, so state set here is in place before any page is
    // wanted.
    if (adjust) adjust(*pool);
    session = std::make_shared<leafmill::BatchSession>(std::move(pool), budget);
    EXPECT_TRUE(leafmill::start_pool_collector(session));
}

leafmill::JobOutcome RunningSession::result(const leafmill::PageJob& want) {
    auto outcome = session->take_result(want, 60s);
    EXPECT_TRUE(outcome.has_value()) << "no result for page index " << want.page;
    return outcome.value_or(leafmill::JobOutcome{});
}

}  // namespace pool_test
