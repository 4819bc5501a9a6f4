/*
 * Keeps what the pool renders in step with what the viewer wants, within a budget of bytes. A new
 * want list or a finished job changes the session state under the state lock, after which a
 * scheduling pass works out the whole job list again and hands it to the pool. A finished raster
 * that fits the budget is kept until it is taken out or no longer wanted; one that does not fit is
 * dropped and its key held back. Helpers that are given a RasterSessionState do not take the state
 * lock themselves, so their callers must hold it.
 */
#include "viewer/raster_session.hpp"

#include <algorithm>
#include <mutex>

namespace tw::viewer {
namespace {

// Holds the pool lock for as long as it lives, so the pool reference must not be used after the
// lease is gone.
class SessionLease final : public leafmill::PoolLease {
 public:
  SessionLease(std::unique_lock<std::mutex> guard, leafmill::RenderPool& pool) : guard_(std::move(guard)), pool_(pool) {}
  leafmill::RenderPool& pool() override { return pool_; }

 private:
  std::unique_lock<std::mutex> guard_;
  leafmill::RenderPool& pool_;
};

bool same_page_and_tag(const Want& a, const Want& b) { return a.key.page == b.key.page && a.key.tag == b.key.tag; }

}  // namespace

// `options` is copied from the pool before the pool is moved into pool_: members are initialised
// in the order of their declaration, and pool_ is declared last.
RasterSession::RasterSession(std::size_t threads, std::uint64_t budget, std::unique_ptr<leafmill::RenderPool> pool,
                             std::vector<leafmill::PagePoints> pages)
    : threads(threads), budget(budget), pages(std::move(pages)), options(pool->options), pool_(std::move(pool)) {}

std::unique_ptr<leafmill::PoolLease> RasterSession::lock_pool() {
  std::unique_lock guard(pool_lock_.raw());
  if (pool_lock_.poisoned()) return nullptr;
  return std::make_unique<SessionLease>(std::move(guard), *pool_);
}

std::uint64_t result_bytes(const leafmill::JobOutcome& outcome) {
  // The 64-bit factor comes first to widen the whole product: 40000 x 40000 pixels are
  // 6,400,000,000 bytes, more than 32 bits hold.
  return std::uint64_t{4} * outcome.width * outcome.height;
}

std::optional<leafmill::RasterGeometry> raster_size(const RasterSession& session, const leafmill::PageJob& key) {
  leafmill::PagePoints points;  // a tile's size does not depend on its page's
  if (!key.tile) {
    if (key.page >= session.pages.size()) return std::nullopt;
    points = session.pages[key.page];
  }
  auto geometry = leafmill::raster_geometry(points, key, session.options);
  if (!geometry) return std::nullopt;
  return *geometry;
}

bool is_wanted(const std::vector<Want>& wants, const leafmill::PageJob& key) {
  return std::any_of(wants.begin(), wants.end(), [&](const Want& w) { return w.key == key; });
}

void remove_result(RasterSessionState& state, const leafmill::PageJob& key) {
  auto found = state.results.find(key);
  if (found == state.results.end()) return;
  const std::uint64_t bytes = result_bytes(found->second);
  state.stored_bytes -= bytes;
  state.results.erase(found);
  // Freed bytes may make room for a raster that was dropped, so the held-back keys get another try
  // at the next pass.
  if (bytes > 0) state.held_back.clear();
}

bool RasterSession::deliver(leafmill::JobOutcome outcome) {
  std::lock_guard guard(state_lock.raw());
  if (state_lock.poisoned()) return false;
  const leafmill::PageJob key = outcome.job;
  const std::uint64_t bytes = result_bytes(outcome);
  if (is_wanted(state.wants, key)) {
    const auto old = state.results.find(key);
    const std::uint64_t old_bytes = old == state.results.end() ? 0 : result_bytes(old->second);
    const std::uint64_t others = state.stored_bytes - old_bytes;
    // Written as a subtraction so that a sum cannot wrap; the first test keeps budget - bytes from
    // going below zero. With a budget of 100 and 50 held by others, 60 bytes do not fit, since 50
    // > 40.
    if (bytes <= budget && others <= budget - bytes) {
      state.results.insert_or_assign(key, std::move(outcome));
      state.stored_bytes = others + bytes;
      if (state.stored_bytes < others + old_bytes) state.held_back.clear();
    } else {
      state.held_back.insert(key);
    }
  }
  raster_schedule(*this, state);
  changed.notify_all();
  return true;
}

std::vector<leafmill::PageJob> plan_raster_jobs(const RasterSessionState& state, std::size_t threads) {
  std::vector<const Want*> pending;
  for (const auto& want : state.wants) {
    if (!state.results.contains(want.key) && !state.held_back.contains(want.key)) pending.push_back(&want);
  }
  std::vector<leafmill::PageJob> jobs;
  for (const Want* want : pending) {
    if (!want->visible) continue;
    const bool behind_tiles = !want->key.tile && !want->key.quick && std::any_of(pending.begin(), pending.end(), [&](const Want* other) {
      return other->visible && other->key.tile && same_page_and_tag(*other, *want);
    });
    if (!behind_tiles) jobs.push_back(want->key);
  }
  // Visible wants may outnumber the threads, and the test keeps the unsigned difference from
  // wrapping: 4 threads and 1 visible job leave 3 slots, 6 jobs leave none.
  std::size_t slots = threads > jobs.size() ? threads - jobs.size() : 0;
  for (const Want* want : pending) {
    if (slots == 0) break;
    if (want->visible) continue;
    jobs.push_back(want->key);
    --slots;
  }
  return jobs;
}

void raster_schedule(RasterSession& session, RasterSessionState& state) {
  const auto jobs = plan_raster_jobs(state, session.threads);
  auto lease = session.lock_pool();
  if (!lease) return;
  leafmill::apply_job_list(lease->pool(), jobs);
}

void raster_set_wants(RasterSession& session, std::vector<Want> wants) {
  std::lock_guard guard(session.state_lock.raw());
  if (session.state_lock.poisoned()) return;
  auto& state = session.state;
  state.wants = std::move(wants);
  state.held_back.clear();
  KeySet keys;
  for (const auto& want : state.wants) keys.insert(want.key);
  // stored_bytes has to stay the sum of result_bytes over the results, so a dropped entry is
  // subtracted as it is erased.
  std::erase_if(state.results, [&](const auto& entry) {
    if (keys.contains(entry.first)) return false;
    state.stored_bytes -= result_bytes(entry.second);
    return true;
  });
  raster_schedule(session, state);
  session.changed.notify_all();
}

}  // namespace tw::viewer
