#pragma once
// The lesson-call commands: call tools, the call socket, the SDP exchange and the end of a call.
#include <span>

#include "core/command.hpp"

namespace tw::api::calls {

std::span<const CommandDef> calls_commands();

}  // namespace tw::api::calls
