#pragma once
// The parts of the calls table, one per source file.
#include <span>

#include "core/command.hpp"

namespace tw::api::calls {

// call_start and the tools a lesson calls.
std::span<const CommandDef> call_tool_rows();
// call_sdp_exchange.
std::span<const CommandDef> sdp_exchange_commands();
// call_ws_open, call_ws_send, call_end.
std::span<const CommandDef> call_socket_commands();

}  // namespace tw::api::calls
