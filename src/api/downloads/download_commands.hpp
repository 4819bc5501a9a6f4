#pragma once
// The commands of the download, cache and export area.
#include <span>

#include "core/command.hpp"

namespace tw::downloads {

std::span<const CommandDef> download_commands();

}  // namespace tw::downloads
