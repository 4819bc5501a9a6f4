/*
 * Takes entries off the stored found list in a fixed order of steps: their fingerprints go into
 * the dismissed list, then the entries leave the found list, then the service hears of it. The
 * database generation read at the start goes with both writes, so neither lands in a database
 * opened later. Ids that carry the remote prefix name the service's own entries and are only
 * passed on in the request.
 */
#include "auto_import/found_dismiss.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "auto_import/found_list.hpp"
#include "auto_import/found_merge.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

// The ids given, each once, in the order first given.
std::vector<std::string> distinct_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

bool is_dismissed(const Found& entry, const std::unordered_set<std::string>& ids,
                  const std::unordered_set<std::string>& recorded) {
  return ids.contains(entry.id) && recorded.contains(entry.sha256);
}

}  // namespace

Result<std::size_t> dismiss_found(const std::vector<std::string>& ids) {
  // Read before the first load: a database switch between that load and either write is then
  // noticed.
  const std::uint64_t generation = db::scope_generation();
  const std::vector<std::string> order = distinct_ids(ids);
  const std::unordered_set<std::string> wanted(order.begin(), order.end());

  std::vector<std::string> dismissed_shas;
  for (const Found& entry : found_list_load())
    if (wanted.contains(entry.id)) dismissed_shas.push_back(entry.sha256);
  (void)update_text_list(
      TextList::Dismissed,
      [&](std::vector<std::string> list) -> std::optional<std::vector<std::string>> {
        list.insert(list.end(), dismissed_shas.begin(), dismissed_shas.end());
        // New fingerprints were put at the end, so the oldest are at the front and go first: 4,999
        // stored and 3 added make 5,002, and the first 2 are dropped.
        if (list.size() > DISMISSED_LIST_LIMIT)
          list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(DISMISSED_LIST_LIMIT));
        return list;
      },
      generation);

  // Only entries whose fingerprint was recorded above leave: one stored meanwhile under a dismissed
  // id stays, to be offered again rather than lost unrecorded.
  const std::unordered_set<std::string> recorded(dismissed_shas.begin(), dismissed_shas.end());
  std::vector<std::string> service_ids;
  std::size_t kept = 0;
  const Status saved = update_found_list(
      [&](std::vector<Found> list) -> std::optional<std::vector<Found>> {
        service_ids.clear();
        // Read from the list as it is now, so a service id attached since the first load is
        // included, and before the erase below, which removes the entries that hold these ids.
        for (const Found& entry : list)
          if (entry.serverId && is_dismissed(entry, wanted, recorded)) service_ids.push_back(*entry.serverId);
        std::erase_if(list, [&](const Found& entry) { return is_dismissed(entry, wanted, recorded); });
        kept = list.size();
        return list;
      },
      generation);
  if (!saved) return fail(saved.error());

  // An id of "srv-42" is sent as "42".
  for (const std::string& id : order)
    if (id.starts_with(REMOTE_ID_PREFIX)) service_ids.push_back(id.substr(REMOTE_ID_PREFIX.size()));
  if (!service_ids.empty()) {
    const nlohmann::json body{{"ids", service_ids}, {"status", "dismissed"}};
    (void)net::api_request_json("POST", "/documents/auto-import/found/resolve", &body, true);
  }
  return kept;
}

}  // namespace tw::auto_import
