#pragma once
// The bodies of the read-only local data commands: each answers from the local mirror alone, under
// one hold of the connection guard.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "core/result.hpp"

namespace tw::db {

// {courseId: {completed, pct, total}} and {courseId: count}, modules titled "Course Syllabus" left out.
Result<nlohmann::json> course_progress();
Result<nlohmann::json> module_counts();
// The course's assessment quiz sets (ids like "qz_as_<type>_…"), descending by set id.
Result<nlohmann::json> course_assessments(const std::string& course_id);
// A module's current documents, or the one loose document that "file-<id>" names.
Result<nlohmann::json> module_documents(const std::string& module_id);
// A module's documents that replace another, oldest first.
Result<nlohmann::json> module_replacements(const std::string& module_id);
Result<nlohmann::json> material_notes();
// The summary of a module, or of the loose document that "file-<id>" names; null when not found.
Result<nlohmann::json> module_summary(const std::string& id);

}  // namespace tw::db
