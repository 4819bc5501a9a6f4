#pragma once
// The hooks of the profile rows.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "api/kit/row.hpp"
#include "core/result.hpp"

namespace tw::api::profile {

// A new plan: an object `input` gets `language`, then `startDate`, where given and not empty;
// any other `input` goes out as it is.
Result<nlohmann::json> plan_with_overrides(const RowArgs& args, nlohmann::json input);

// The leaderboard: `metric` exactly "streak" reads the streak board, anything else the default one.
bool is_streak_board(const RowArgs& args);

}  // namespace tw::api::profile
