#pragma once
// Read-only views of the mirrored courses: every course with its stored fields, and the modules of one
// course with their figures (materials, artifact kinds, progress, best quiz, pass flag).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace tw::db {

// Courses ordered by position, then title (byte order). Take the guard themselves.
Result<nlohmann::json> query_courses();
Result<nlohmann::json> query_course_modules(std::string course_id);

// The progress figure of a module out of 100: 10 for materials, 10 for 30+ flashcards, 10 for 30+
// quiz questions, up to 35 for mastered cards and up to 35 for quiz results weighted by questions.
std::int64_t module_progress_pct(bool has_materials, std::int64_t cards, std::int64_t mastered,
                                 std::int64_t quiz_items, std::int64_t weighted_score);

}  // namespace tw::db
