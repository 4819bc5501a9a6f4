#pragma once
// The parts of the learner table, one per source file.
#include <span>

#include "core/command.hpp"

namespace tw::api {

// mistakes_append.
std::span<const CommandDef> mistakes_commands();
// check_answer, concept_review, course_concepts, module_concepts and rebuild_module_concepts.
std::span<const CommandDef> concept_commands();

}  // namespace tw::api
