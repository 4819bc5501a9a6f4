#pragma once
// The commands of courses, terms and modules: terms with an offline copy of their list, courses and
// their fields (mirrored into the local `courses` table), modules, documents, library listings, parsing
// by the service, study profiles and the directory search.
#include <span>

#include "core/command.hpp"

namespace tw::api::courses {

std::span<const CommandDef> courses_commands();

}  // namespace tw::api::courses
