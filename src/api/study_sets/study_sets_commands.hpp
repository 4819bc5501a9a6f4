#pragma once
// The study-set commands.
#include <span>

#include "core/command.hpp"

namespace tw::api {

std::span<const CommandDef> study_sets_commands();

}  // namespace tw::api
