#pragma once
// `upsert_courses_local`: the page writes courses straight into the local `courses` table.
#include <nlohmann/json_fwd.hpp>

#include "core/args.hpp"
#include "core/result.hpp"
#include "db/course_mirror.hpp"

namespace tw::json { class In; }

namespace tw::api::courses {

// One `LocalCourse`: an object with `id` and `title` (strings), `code` and `term` (string or null) and
// `year` (64-bit integer or null), other keys ignored; or an array of those values in that order, of
// three to five elements (the last two may be left off).
db::LocalCourse read_local_course(json::In& in);

// Reads `courses` whole (one bad element refuses the call), then writes them; answers null or the
// store's error.
Result<nlohmann::json> upsert_courses_local(const Args& args);

}  // namespace tw::api::courses
