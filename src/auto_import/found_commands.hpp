#pragma once
#include <span>

#include "core/command.hpp"

namespace tw::auto_import {

// auto_import_found_list and auto_import_found_dismiss: the found files the interface reviews.
std::span<const CommandDef> found_commands();

}  // namespace tw::auto_import
