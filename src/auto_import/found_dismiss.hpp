#pragma once
// Dismissing found files: they leave the stored found list, their fingerprints join the dismissed
// list (so the watcher does not offer them again) and the service is told.
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::size_t DISMISSED_LIST_LIMIT = 5'000;

// Ids of stored entries, or "srv-" + a service id for an entry only the service lists. Records the
// dismissed fingerprints (keeping the newest 5000; a failed write is passed over), saves the kept
// entries, and only then tells the service. Answers the number of kept entries, or the save's error
// (nothing sent then). Blocks for the store and one request.
Result<std::size_t> dismiss_found(const std::vector<std::string>& ids);

}  // namespace tw::auto_import
