#pragma once
#include <span>

#include "core/command.hpp"

namespace tw {

// open_with_take: the files waiting from the open-with hand-over.
std::span<const CommandDef> open_with_commands();

}  // namespace tw
