#pragma once
// The circle commands: circles, their library, membership and invites, follow-ups, goals and practice,
// live sessions with answers and item steps, reports and hiding, messages, and the streamed circle
// chat. Every one passes straight to the study service and keeps nothing locally; service refusals
// answer the structured "api_error:" text.
#include <span>

#include "core/command.hpp"

namespace tw::api::circles {

std::span<const CommandDef> circles_commands();

}  // namespace tw::api::circles
