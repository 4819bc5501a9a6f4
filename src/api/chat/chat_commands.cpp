/*
 * Joins the stream and conversation tables once, into a vector never freed, so the returned span
 * stays valid.
 */
#include "api/chat/chat_commands.hpp"

#include <vector>

namespace tw::chat {

std::span<const CommandDef> chat_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {stream_commands(), conversation_commands()}) v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::chat
