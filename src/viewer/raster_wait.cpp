/*
 * Blocks a caller until its raster is done, then moves the raster out of the session. The want is
 * listed if need be, and the thread sleeps on `changed`, which deliver and raster_set_wants signal
 * after changing the state. After a wake-up the results are looked at before the want list and the
 * clock, so a finished raster wins over the time limit.
 */
#include "viewer/raster_wait.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "viewer/raster_sessions.hpp"

namespace tw::viewer {
namespace {

using Clock = std::chrono::steady_clock;

RasterWaitOutcome hand_out(leafmill::JobOutcome result) {
  if (result.message) return RasterFailed{std::move(*result.message)};
  RasterReady ready{std::vector<std::uint8_t>(result.pixels.size() * 4), result.width, result.height, result.elapsed_ms};
  // memcpy must not be given the null pointers that an empty vector may return.
  if (!result.pixels.empty()) std::memcpy(ready.pixels.data(), result.pixels.data(), ready.pixels.size());
  // Copied out: later pages draw into the words instead of new memory.
  leafmill::recycle_pixels(std::move(result.pixels));
  return ready;
}

// The answer to a want whose raster is larger than the session may keep, which no wait would end.
std::optional<RasterTooLarge> over_budget(const RasterSession& session, const Want& want) {
  const auto size = raster_size(session, want.key);
  if (!size || std::uint64_t{4} * size->width * size->height <= session.budget) return std::nullopt;
  return RasterTooLarge{fmt::format("the raster of {} at this scale would be {}x{} pixels, more than the {} bytes this document may hold",
                                    leafmill::page_name(want.key), size->width, size->height, session.budget)};
}

// Rounded up to whole milliseconds.
std::chrono::milliseconds wait_slice(Clock::duration left, std::chrono::milliseconds slice) {
  // Rounding down would turn the last 0.4 ms into a wait of zero and make the loop spin. With 700
  // ms left and a slice of 500 ms the wait is 500 ms.
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(left), slice);
}

}  // namespace

Result<RasterWaitOutcome> raster_wait(std::uint32_t id, const Want& want, WaitLimits limits) {
  auto session = raster_session_get(id);
  if (!session) return fail("no such document");
  if (!names_a_raster(want)) return RasterGone{};
  const auto start = Clock::now();
  const auto& key = want.key;
  if (auto too_large = over_budget(*session, want)) return *too_large;
  std::unique_lock guard(session->state_lock.raw());
  if (session->state_lock.poisoned()) return fail(kPoisonedLock);
  auto& state = session->state;
  if (!is_wanted(state.wants, key)) {
    state.wants.push_back(want);
    raster_schedule(*session, state);
  }
  for (;;) {
    if (auto found = state.results.find(key); found != state.results.end()) {
      auto result = std::move(found->second);
      remove_result(state, key);
      // The want goes before the pass: with its result taken out it would count as pending and be
      // rendered again.
      std::erase_if(state.wants, [&](const Want& w) { return w.key == key; });
      raster_schedule(*session, state);
      // Copying the pixels can take a while, and a delivery of another page needs this lock.
      guard.unlock();
      return hand_out(std::move(result));
    }
    if (!is_wanted(state.wants, key)) return RasterGone{};
    const auto elapsed = Clock::now() - start;
    if (elapsed > limits.total) return fail("timed out");
    // wait_for releases the state lock while it sleeps. The slice bounds how long a change without
    // a signal can go unseen.
    session->changed.wait_for(guard, wait_slice(limits.total - elapsed, limits.slice));
    if (session->state_lock.poisoned()) return fail(kPoisonedLock);
  }
}

}  // namespace tw::viewer
