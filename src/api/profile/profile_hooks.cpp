/*
 * Small decisions the profile rows cannot express as plain data: which leaderboard is meant, and
 * which separate arguments overwrite members of a new plan's input.
 */
#include "api/profile/profile_hooks.hpp"

#include "json/json.hpp"

namespace tw::api::profile {
bool is_streak_board(const RowArgs& args) { return args.opt_text("metric") == "streak"; }

Result<nlohmann::json> plan_with_overrides(const RowArgs& args, nlohmann::json input) {
  if (!input.is_object()) return input;
  // An override replaces a member of the same name already in the input.
  for (const char* key : {"language", "startDate"})
    if (auto value = args.opt_text(key); value && !value->empty()) input[key] = *value;
  return input;
}

}  // namespace tw::api::profile
