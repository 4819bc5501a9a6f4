// Threads wanting, waiting, fetching and closing at once on real pools while their collectors run;
// afterwards every session still keeps its byte count and holds only results it wants. Run it in a
// ThreadSanitizer build to check the lock order.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "viewer/raster_open.hpp"
#include "viewer/raster_sessions.hpp"
#include "viewer/raster_wait.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

using namespace std::chrono_literals;

Want random_want(std::mt19937& random) {
  const std::uint64_t page = 1 + random() % 3;
  std::optional<leafmill::TileRect> tile;
  if (random() % 2) tile = leafmill::TileRect{static_cast<std::uint32_t>(128 * (random() % 2)), 0, 128, 128};
  // C++ leaves the order of evaluating these arguments open, so one seed may give different wants
  // under different compilers.
  return make_want(page, 65536 / (1 + random() % 2), tile, random() % 2 == 0, random() % 4 == 0);
}

TEST(Stress, WantWaitAndCloseFromManyThreads) {
  if (!std::filesystem::exists(test::corpus_pdf("pdfjs/sizes.pdf"))) GTEST_SKIP() << "no corpus";
  test::DataFolder data;
  const auto path = data.add("pdfjs/sizes.pdf").string();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 2; ++i) {
    auto opened = raster_open_task(path, std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    ids.push_back(opened->id);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &ids] {
      // Each thread owns its generator, seeded with its index, so the generators need no lock. The
      // interleaving of threads still varies from run to run.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 40; ++round) {
        const auto id = ids[random() % ids.size()];
        // Even threads replace the want list and odd ones wait. An even thread that finds its
        // session closed falls through to the wait as well.
        if (auto session = raster_session_get(id); session && t % 2 == 0) {
          std::vector<Want> wants;
          for (int n = 0; n < 4; ++n) wants.push_back(random_want(random));
          raster_set_wants(*session, std::move(wants));
        } else {
          // Short limits keep a wait from stalling the round when another thread has replaced the
          // list.
          auto outcome = raster_wait(id, random_want(random), WaitLimits{20ms, 5ms});
          if (!outcome) {
            EXPECT_TRUE(outcome.error() == "timed out" || outcome.error() == "no such document") << outcome.error();
          }
        }
        // One thread closes the first session in its 31st round while others may still use it,
        // which is why "no such document" is an accepted answer above.
        if (t == 5 && round == 30) raster_session_close(ids[0]);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (auto id : ids) {
    auto session = raster_session_get(id);
    // The session closed during the run is gone, so the checks cover the one that stayed open.
    if (!session) continue;
    // Joining the threads does not stop the pool's collector, so results and the byte count must
    // be read under one lock to agree.
    std::lock_guard guard(session->state_lock.raw());
    std::uint64_t bytes = 0;
    for (const auto& [key, result] : session->state.results) {
      bytes += result_bytes(result);
      EXPECT_TRUE(is_wanted(session->state.wants, key));
    }
    EXPECT_EQ(bytes, session->state.stored_bytes);
  }
  close_every_raster_session_for_test();
}

}  // namespace
}  // namespace tw::viewer
