#pragma once
// The found list the interface reviews: this device's stored entries, brought in step with the
// service's list, followed by the service's entries of other devices.
#include <string>
#include <vector>

#include "auto_import/found_list.hpp"
#include "auto_import/found_server.hpp"
#include "core/command.hpp"

namespace tw::auto_import {

// One reviewed entry. A remote one (stored nowhere here) has the id "srv-" + the service's id, an
// empty path, foundMs 0 and the service's id as serverId.
struct FoundListItem {
  Found entry;
  bool remote = false;
  std::string source;  // "desktop" for local entries; the service's for remote ones
  bool operator==(const FoundListItem&) const = default;
};

inline constexpr std::string_view REMOTE_ID_PREFIX = "srv-";

// Whether a service entry this device reported may return to the local list: reported from this
// device (`device_id` not empty), and its locator names a regular file here, not a link, of a kind
// auto-import reads, whose bytes still have the entry's SHA-256. Anything else would let the service
// choose which local file a later import sends.
bool may_come_back(const ServerFound& entry, const std::string& device_id);

// Announces unacknowledged entries, fetches the service's list, then applies both to the stored list
// as it is by then (entries stored meanwhile are left as they are) and saves it. Never fails: a
// failed request skips its steps. Sorted by foundMs, newest first, stable.
std::vector<FoundListItem> merge_found_list();

// The reply: an array of records with their keys in declared order.
JsonText found_list_reply(const std::vector<FoundListItem>& items);

}  // namespace tw::auto_import
