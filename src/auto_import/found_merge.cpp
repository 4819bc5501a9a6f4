/*
 * Brings the stored found list in step with the service in two phases. First, outside the list's
 * lock, the requests are made and the files of possible returning entries are read, with the
 * results gathered in ServiceAnswers. Then, inside update_found_list, those answers are applied to
 * the list as it is stored by that time. Service entries that match nothing stored and may not
 * return become remote items, which are shown but not saved.
 */
#include "auto_import/found_merge.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <unordered_set>

#include "account/device_id.hpp"
#include "auto_import/announcements.hpp"
#include "auto_import/fingerprint.hpp"
#include "auto_import/orderings.hpp"
#include "auto_import/walk.hpp"
#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

using MergeShaSet = std::unordered_set<std::string>;

// What the two requests answered, gathered before the stored list is touched.
struct ServiceAnswers {
  MergeShaSet announced;                     // sha256 of the entries sent without a service id
  std::optional<ServerIds> acknowledged;     // none: the announce failed (or was not needed)
  std::map<std::string, std::string> known;  // sha256 to the service id this merge knew the entry by
  std::optional<std::vector<ServerFound>> server;  // none: the fetch failed
  std::unordered_set<std::size_t> returning;       // positions in `server` whose file may come back
};

// Announced entries take their acknowledged id; the ones the service did not acknowledge leave.
void apply_acknowledged(std::vector<Found>& list, const ServiceAnswers& answers) {
  // Without an acknowledgement no entry is judged, so those without a service id stay and are
  // announced again by the next merge.
  if (!answers.acknowledged) return;
  std::vector<Found> kept;
  for (Found& entry : list) {
    // An entry stored after the announce is not in the announced set and is kept, although it has
    // no service id yet.
    const bool announced = !entry.serverId && answers.announced.contains(entry.sha256);
    if (announced && !attach_server_id(*answers.acknowledged, entry)) continue;
    kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

// Entries the service no longer lists leave, unless their service id is newer than this merge's view.
void prune_unlisted(std::vector<Found>& list, const ServiceAnswers& answers) {
  // A failed fetch removes nothing. A fetched but empty list is different: it removes the entries
  // whose service id this merge knew.
  if (!answers.server) return;
  std::unordered_set<std::string> listed;
  for (const ServerFound& entry : *answers.server) listed.insert(entry.id);
  std::erase_if(list, [&](const Found& entry) {
    if (!entry.serverId || listed.contains(*entry.serverId)) return false;
    // If this merge knew the fingerprint under id 7 and the stored entry now carries 9, another
    // writer has announced it since. The fetched list may be older than 9, so the entry stays.
    const auto known = answers.known.find(entry.sha256);
    return known != answers.known.end() && known->second == *entry.serverId;
  });
}

MergeShaSet sha_set(const std::vector<Found>& list) {
  MergeShaSet shas;
  for (const Found& entry : list) shas.insert(entry.sha256);
  return shas;
}

// The id is cut from the fingerprint as for local entries, so the same file gets the same id
// again. With foundMs 0 it sorts after entries that have a real time. No identity is set, so a
// later upload relies on the fingerprint comparison alone.
Found returned_entry(const ServerFound& entry) {
  return Found{.id = entry.sha256.substr(0, 16),
               .path = entry.locator,
               .name = entry.name,
               .ext = entry.ext,
               .size = entry.size,
               .sha256 = entry.sha256,
               .courseId = entry.courseId,
               .courseLabel = entry.courseLabel,
               .moduleId = entry.moduleId,
               .moduleTitle = entry.moduleTitle,
               .foundMs = 0,
               .sure = entry.sure,
               .serverId = entry.id};
}

// The path is emptied because the locator is not accepted as a file of this device. The prefixed
// id, "srv-42" for service id 42, lets dismiss_found recover the service's id without a stored
// entry.
FoundListItem remote_item(const ServerFound& entry) {
  Found shown = returned_entry(entry);
  shown.id = std::string(REMOTE_ID_PREFIX) + entry.id;
  shown.path.clear();
  return FoundListItem{std::move(shown), true, entry.source};
}

// The announce has to come before the fetch. The ids it yields count as known, so a list fetched
// earlier would lack them and prune_unlisted would remove the entries just announced.
ServiceAnswers ask_service(const std::vector<Found>& stored) {
  ServiceAnswers answers;
  std::vector<Found> unannounced;
  for (const Found& entry : stored) {
    if (entry.serverId) answers.known.emplace(entry.sha256, *entry.serverId);
    else unannounced.push_back(entry);
  }
  if (!unannounced.empty()) {
    auto ids = report_found(unannounced, false);
    if (ids) {
      answers.announced = sha_set(unannounced);
      // Only fingerprints that were sent are taken from the answer. A new id replaces an older one
      // noted for the same fingerprint, as the pruning compares against the latest.
      for (const auto& [sha, id] : *ids)
        if (answers.announced.contains(sha)) answers.known.insert_or_assign(sha, id);
      answers.acknowledged = std::move(*ids);
    }
  }
  auto server = fetch_server_found();
  if (server) answers.server = std::move(*server);
  return answers;
}

// Which service entries may come back, judged against the stored list as this merge will change it;
// files are read here, outside the list's lock.
void find_returning(ServiceAnswers& answers, std::vector<Found> stored) {
  // The list is taken by value because the two steps below change it; the stored list itself is
  // changed later, under its lock.
  if (!answers.server) return;
  apply_acknowledged(stored, answers);
  prune_unlisted(stored, answers);
  const MergeShaSet listed = sha_set(stored);
  const std::string& device = account::device_id_value();
  for (std::size_t i = 0; i < answers.server->size(); ++i) {
    const ServerFound& entry = (*answers.server)[i];
    // The lookup comes first, so a file already on the list is not read and hashed. The recorded
    // positions stay valid because the service's list is not altered afterwards.
    if (!listed.contains(entry.sha256) && may_come_back(entry, device)) answers.returning.insert(i);
  }
}

}  // namespace

// The checks run from cheap to costly, and the whole file is hashed only when all others have
// passed.
bool may_come_back(const ServerFound& entry, const std::string& device_id) {
  if (entry.source != "desktop" || device_id.empty() || entry.deviceId != device_id) return false;
  const std::filesystem::path path(entry.locator);
  struct stat info {};
  // lstat looks at the link itself, so a link fails the regular-file test. A path ending in a
  // slash has no filename and is refused before that, since the slash would make the system follow
  // a link.
  if (!path.has_filename() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!document_extension(path.filename().native())) return false;
  return sha256_file(path) == entry.sha256;
}

std::vector<FoundListItem> merge_found_list() {
  // Taken before the list is loaded, so answers gathered for one user's list are not saved into a
  // database opened during the requests.
  const std::uint64_t generation = db::scope_generation();
  const std::vector<Found> stored = found_list_load();
  ServiceAnswers answers = ask_service(stored);
  find_returning(answers, stored);

  std::vector<Found> local;
  std::vector<FoundListItem> remote;
  (void)update_found_list(
      [&](std::vector<Found> list) -> std::optional<std::vector<Found>> {
        apply_acknowledged(list, answers);
        prune_unlisted(list, answers);
        remote.clear();
        if (answers.server) {
          // Computed after both steps and from the current list, so an entry stored during the
          // requests hides its counterpart from the service.
          const MergeShaSet listed = sha_set(list);
          for (std::size_t i = 0; i < answers.server->size(); ++i) {
            const ServerFound& entry = (*answers.server)[i];
            if (listed.contains(entry.sha256)) continue;
            if (answers.returning.contains(i)) list.push_back(returned_entry(entry));
            else remote.push_back(remote_item(entry));
          }
        }
        // The copy is made before the save, so the merged list is still shown when the save fails.
        local = list;
        return list;
      },
      generation);

  std::vector<FoundListItem> items;
  for (Found& entry : local) items.push_back(FoundListItem{std::move(entry), false, "desktop"});
  items.insert(items.end(), std::make_move_iterator(remote.begin()), std::make_move_iterator(remote.end()));
  // Returned and remote entries both have foundMs 0. With local times 5 and 9 the order is 9, 5,
  // returned, remote, because the stable sort keeps equal times as they were appended.
  found_list_order(items, [](const FoundListItem& item) { return item.entry.foundMs; });
  return items;
}

// Each record has the 13 keys of found_json, then remote and source.
JsonText found_list_reply(const std::vector<FoundListItem>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FoundListItem& item : items) {
    nlohmann::ordered_json record = found_json(item.entry);
    record["remote"] = item.remote;
    record["source"] = item.source;
    out.push_back(std::move(record));
  }
  return ordered_json_text(out);
}

}  // namespace tw::auto_import
