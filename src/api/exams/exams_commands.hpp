#pragma once
// The exam, question-bank, problem, writing, lesson, guide-sheet, preference, trust and telemetry
// commands.
#include <span>

#include "core/command.hpp"

namespace tw::api {

std::span<const CommandDef> exams_commands();

}  // namespace tw::api
