#pragma once
// The parts of the planner table, one per source file.
#include <span>

#include "core/command.hpp"

namespace tw::api {

// The planner's overview, suggestion, change, settings, reset and item commands.
std::span<const CommandDef> planner_rows();
// planner_review_due.
std::span<const CommandDef> review_due_commands();
// flashcards_review_mixed_ids and flashcards_review_mixed.
std::span<const CommandDef> mixed_review_commands();

}  // namespace tw::api
