#pragma once
// The stream commands (generation, assignment, writer, chat) and the conversation commands.
#include <span>

#include "core/command.hpp"

namespace tw::chat {

std::span<const CommandDef> chat_commands();

// The stream commands' rows and the conversation commands, each table in its own file.
std::span<const CommandDef> stream_commands();
std::span<const CommandDef> conversation_commands();

// Fetches, one by one, up to 40 cached conversations that show a preview but have no cached
// messages, and stores each; the first failed request ends it.
void fill_conversation_cache();

}  // namespace tw::chat
