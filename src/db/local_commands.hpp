#pragma once
// The local data commands: the page reads and writes the local mirror directly, offline too.
#include <span>

#include "core/command.hpp"

namespace tw::db {

std::span<const CommandDef> db_commands();

}  // namespace tw::db
