#pragma once
// The learner-model commands.
#include <span>

#include "core/command.hpp"

namespace tw::api {

std::span<const CommandDef> learner_commands();

}  // namespace tw::api
