/*
 * Joins the three tables of call commands into one vector on first use; it is never freed, so the
 * span stays valid.
 */
#include "api/calls/calls_commands.hpp"

#include <vector>

#include "api/calls/calls_tables.hpp"

namespace tw::api::calls {

std::span<const CommandDef> calls_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {call_tool_rows(), sdp_exchange_commands(), call_socket_commands()})
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::api::calls
