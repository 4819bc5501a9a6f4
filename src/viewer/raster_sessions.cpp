/*
 * Maps ids to open raster sessions behind one process-wide lock. Lookups give out shared
 * ownership, so a session closed meanwhile lives on until its last user lets go. Closing has two
 * steps: the entry leaves the map under the registry lock, then the session itself gets an empty
 * want list. With the lock poisoned, lookups, closes and counts act as if nothing were open, while
 * an insertion fails.
 */
#include "viewer/raster_sessions.hpp"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::viewer {
namespace {

struct Entry {
  std::string path;  // kept for the entry's life, never looked up
  std::shared_ptr<RasterSession> session;
};

struct Registry {
  PoisonableMutex lock;
  std::optional<std::unordered_map<std::uint32_t, Entry>> sessions;  // made on the first insertion
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: request threads may outlive exit
  return *r;
}

// A copy of the ids lets callers close sessions one by one, each close taking the registry lock
// afresh; walking the map itself would break as entries are erased.
std::vector<std::uint32_t> open_ids() {
  auto& r = registry();
  PoisonGuard guard(r.lock);
  std::vector<std::uint32_t> ids;
  if (guard.poisoned() || !r.sessions) return ids;
  for (const auto& [id, entry] : *r.sessions) ids.push_back(id);
  return ids;
}

}  // namespace

std::shared_ptr<RasterSession> raster_session_get(std::uint32_t id) {
  auto& r = registry();
  PoisonGuard guard(r.lock);
  if (guard.poisoned() || !r.sessions) return nullptr;
  auto found = r.sessions->find(id);
  return found == r.sessions->end() ? nullptr : found->second.session;
}

Status raster_session_insert(std::uint32_t id, std::string path, std::shared_ptr<RasterSession> session) {
  Entry replaced;
  {
    auto& r = registry();
    PoisonGuard guard(r.lock);
    if (guard.poisoned()) return fail(kPoisonedLock);
    if (!r.sessions) r.sessions.emplace();
    auto& slot = (*r.sessions)[id];
    replaced = std::exchange(slot, Entry{std::move(path), std::move(session)});
  }
  return {};  // a replaced session goes here, outside the lock
}

void raster_session_close(std::uint32_t id) {
  std::shared_ptr<RasterSession> session;
  {
    auto& r = registry();
    PoisonGuard guard(r.lock);
    if (guard.poisoned() || !r.sessions) return;
    auto found = r.sessions->find(id);
    if (found == r.sessions->end()) return;
    session = std::move(found->second.session);
    r.sessions->erase(found);
  }
  // Done after the registry lock is released, since raster_set_wants takes the session's state
  // lock. The entry is already gone, so no new lookup can reach the session.
  raster_set_wants(*session, {});
}

void close_all_raster_sessions(std::string_view label, bool load_started) {
  // The end of a load is ignored, or sessions opened by the new page while it loaded would be
  // closed.
  if (label != "main" || !load_started) return;
  for (auto id : open_ids()) raster_session_close(id);
}

std::size_t open_raster_session_count() {
  auto& r = registry();
  PoisonGuard guard(r.lock);
  return guard.poisoned() || !r.sessions ? 0 : r.sessions->size();
}

void set_raster_sessions_poisoned_for_test(bool poisoned) {
  if (poisoned) registry().lock.poison();
  else registry().lock.clear_poison_for_test();
}

void close_every_raster_session_for_test() {
  for (auto id : open_ids()) raster_session_close(id);
}

}  // namespace tw::viewer
