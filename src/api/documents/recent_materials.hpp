#pragma once
// One page of the user's recent materials; the last good first page is kept for offline use.
#include <nlohmann/json_fwd.hpp>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::documents {

// recent_materials {limit, offset}: the service's page. A first page (offset 0) is stored; a failed
// first-page request answers the stored page, whatever limit it was fetched with.
Result<nlohmann::json> recent_materials(const Args& args);

}  // namespace tw::documents
