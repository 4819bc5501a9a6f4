#include <algorithm>
#include <deque>
#include <mutex>

#include "api/notifications/push_message.hpp"

namespace tw::api::notifications {
namespace {

// Enough to cover the overlap of the poll and the socket; searched linearly.
constexpr std::size_t kRememberedIds = 512;

struct SeenIds {
  std::mutex mutex;
  std::deque<std::int64_t> ids;  // oldest first
};

SeenIds& seen_ids() {
  static auto* seen = new SeenIds;  // used by detached threads until the process ends
  return *seen;
}

}  // namespace

bool note_message_seen(std::int64_t id) {
  auto& seen = seen_ids();
  std::lock_guard lock(seen.mutex);
  if (std::find(seen.ids.begin(), seen.ids.end(), id) != seen.ids.end()) return false;
  seen.ids.push_back(id);
  if (seen.ids.size() > kRememberedIds) seen.ids.pop_front();
  return true;
}

void forget_seen_push_ids_for_test() {
  auto& seen = seen_ids();
  std::lock_guard lock(seen.mutex);
  seen.ids.clear();
}

}  // namespace tw::api::notifications
