#pragma once
// The study planner and daily review commands.
#include <span>

#include "core/command.hpp"

namespace tw::api {

std::span<const CommandDef> planner_commands();

}  // namespace tw::api
