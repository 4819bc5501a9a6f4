#pragma once
// The commands of profile, activity and onboarding: the assistant persona, activity and the streak,
// study plans and their calendar file, grading, time zone and language, leaderboard and progress, and
// the onboarding steps. The streak, the plans, the leaderboards and the progress answer their last
// good reply when a request fails.
#include <span>

#include "core/command.hpp"

namespace tw::api::profile {

std::span<const CommandDef> profile_commands();

}  // namespace tw::api::profile
