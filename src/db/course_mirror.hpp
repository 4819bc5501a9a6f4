#pragma once
// Writes of the course commands into the local mirror: one course column, a deleted term's courses,
// and courses the page writes straight into the `courses` table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw::db {

// The course columns a setter writes (credits as REAL, the others as TEXT).
enum class CourseColumn { Credits, Grade, Color, ExamDate, TermId, Assessments, Meetings };

// "UPDATE courses SET <column> = ?2 WHERE id = ?1" as one statement of its own; NULL for none. Only while
// the database open at `generation` is still open (db_guard_if_scope).
Status set_course_text(CourseColumn column, std::string_view course_id, const std::optional<std::string>& value,
                       std::uint64_t generation);
Status set_course_credits(std::string_view course_id, std::optional<double> credits, std::uint64_t generation);

// In one transaction: with `everything` the term's courses go with their modules and those modules'
// documents and artifacts; otherwise the courses lose their term. Answers the ids of the courses
// deleted (none when only detached). Only while the database open at `generation` is still open.
Result<std::vector<std::string>> remove_term_locally(std::string_view term_id, bool everything,
                                                     std::uint64_t generation);

struct LocalCourse {
  std::string id;
  std::optional<std::string> code;
  std::string title;
  std::optional<std::string> term;
  std::optional<std::int64_t> year;
};

// Writes each course as a whole row after the stored ones (next position: one past the largest), in
// list order, holding the guard throughout. Each insert stands alone: the first failing one ends the
// call with its error, the ones before it stay written.
Status upsert_local_courses(const std::vector<LocalCourse>& courses);

}  // namespace tw::db
