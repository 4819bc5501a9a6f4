#pragma once
// The parts of the study-sets table, one per source file.
#include <cstdint>
#include <span>

#include "core/command.hpp"

namespace tw::api {

// The time-out of generation requests (and of an assignment's answer).
inline constexpr std::uint32_t kGenerationSeconds = 600;

// Generation, set renames and deletion, votes, game sets and material notes.
std::span<const CommandDef> set_rows();
// Quizzes, flashcard set reads and chat drafts.
std::span<const CommandDef> quiz_rows();
// Assignments.
std::span<const CommandDef> assignment_rows();
// Assessments, past papers, practice challenges, card reviews, shares and the writer's essays.
std::span<const CommandDef> practice_set_rows();
// grade_card and flashcard_schedules.
std::span<const CommandDef> card_grading_commands();
// get_material_notes.
std::span<const CommandDef> material_notes_commands();
// list_module_flashcards.
std::span<const CommandDef> module_flashcard_commands();

}  // namespace tw::api
