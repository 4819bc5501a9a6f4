#pragma once
// One document open for viewing: its render pool, the want list the viewer keeps, the rendered
// rasters not yet fetched, and the scheduling pass that turns pending wants into pool jobs.
// Lock order: state lock, then the pool lock, then the pool's queue lock.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/poison.hpp"
#include "leafmill/raster/pool_owner.hpp"
#include "leafmill/raster/raster_geometry.hpp"
#include "viewer/want.hpp"

namespace tw::viewer {

using KeySet = std::unordered_set<leafmill::PageJob, leafmill::JobKeyHash>;

struct RasterSessionState {
  std::vector<Want> wants;
  std::unordered_map<leafmill::PageJob, leafmill::JobOutcome, leafmill::JobKeyHash> results;
  std::uint64_t stored_bytes = 0;
  // Wants whose raster was dropped for the budget: no new job until the stored bytes go down or the
  // list is replaced, or a raster larger than the budget would render again and again.
  KeySet held_back;
};

class RasterSession final : public leafmill::PoolOwner {
 public:
  RasterSession(std::size_t threads, std::uint64_t budget, std::unique_ptr<leafmill::RenderPool> pool,
                std::vector<leafmill::PagePoints> pages = {});

  const std::size_t threads;
  const std::uint64_t budget;
  // Each page's size as the pool draws it, when known: what a whole page's raster will hold.
  const std::vector<leafmill::PagePoints> pages;
  const leafmill::RenderOptions options;  // the pool's
  PoisonableMutex state_lock;
  std::condition_variable changed;
  RasterSessionState state;  // under state_lock

  std::unique_ptr<leafmill::PoolLease> lock_pool() override;
  bool deliver(leafmill::JobOutcome outcome) override;

  // Test seam: poisons or heals the pool lock.
  void set_pool_lock_poisoned_for_test(bool poisoned) {
    if (poisoned) pool_lock_.poison();
    else pool_lock_.clear_poison_for_test();
  }

 private:
  PoisonableMutex pool_lock_;
  std::unique_ptr<leafmill::RenderPool> pool_;
};

// The bytes a result holds in the session: 4 per pixel.
std::uint64_t result_bytes(const leafmill::JobOutcome& outcome);
// The pixel size of the raster `key` will draw, when it can be known before drawing (a tile, or a
// whole page of a known size) and the pool will not refuse it.
std::optional<leafmill::RasterGeometry> raster_size(const RasterSession& session, const leafmill::PageJob& key);
// Whether some want in `wants` has `key`.
bool is_wanted(const std::vector<Want>& wants, const leafmill::PageJob& key);
// Takes a kept result out, subtracting its bytes; a drop in stored bytes frees the held-back wants.
void remove_result(RasterSessionState& state, const leafmill::PageJob& key);

// The ordered job list of a pass: pending visible wants first (a plain whole page is left out while
// tiles of it at the same tag are pending and visible), then up to threads - visible of the others.
std::vector<leafmill::PageJob> plan_raster_jobs(const RasterSessionState& state, std::size_t threads);
// Plans and applies the job list to the pool; the caller holds the state lock. A poisoned pool lock
// leaves the pool alone.
void raster_schedule(RasterSession& session, RasterSessionState& state);

// Replaces the want list, drops results no longer wanted, schedules and wakes every waiter.
void raster_set_wants(RasterSession& session, std::vector<Want> wants);

}  // namespace tw::viewer
