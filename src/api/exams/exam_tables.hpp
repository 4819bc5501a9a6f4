#pragma once
// The parts of the exams table, one per source file.
#include <cstdint>
#include <span>

#include "core/command.hpp"

namespace tw::api {

// The time-out of requests the service may take long over (generation, marking).
inline constexpr std::uint32_t kLongRequestSeconds = 600;

// Exams, attempts, content reports and the question bank.
std::span<const CommandDef> exam_rows();
// Problem checks and writing practice.
std::span<const CommandDef> practice_rows();
// Lessons, study preferences, module trust and usage events.
std::span<const CommandDef> study_rows();
// The hand-written ones.
std::span<const CommandDef> question_source_commands();
std::span<const CommandDef> study_event_commands();
std::span<const CommandDef> guide_sheet_commands();

}  // namespace tw::api
