#pragma once
// Telling the service about found files and learning its id for each one it accepts.
#include <map>
#include <string>
#include <vector>

#include "auto_import/found_list.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

// The service's id per sha256; a later answer item with the same sha256 wins.
using ServerIds = std::map<std::string, std::string>;

// POST /documents/auto-import/found with this device's id and the entries (never empty). An answer of
// an unexpected shape gives an empty map; a failed request its error text.
Result<ServerIds> report_found(const std::vector<Found>& entries, bool announce);

// Sets the entry's serverId from the map; false (entry unchanged) when its sha256 is not there.
bool attach_server_id(const ServerIds& ids, Found& entry);

}  // namespace tw::auto_import
