#pragma once
#include <span>

#include "core/command.hpp"

namespace tw::auto_import {

// The auto-import commands: offered folders and the picker, the folder scan, matching, held files,
// imports, the watch switch and syllabus parsing.
std::span<const CommandDef> auto_import_commands();

}  // namespace tw::auto_import
