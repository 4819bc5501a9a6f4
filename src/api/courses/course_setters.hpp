#pragma once
// Hooks of the course setters: each mirrors its one field into the local `courses` row. Local failures
// are dropped; the reply is the service's outcome alone.
#include <nlohmann/json_fwd.hpp>

#include "api/kit/row.hpp"
#include "core/result.hpp"

namespace tw::api::courses {

// After the service accepted: the column takes the argument (NULL when not given).
Result<nlohmann::json> store_credits(const RowArgs& args, nlohmann::json reply);
Result<nlohmann::json> store_grade(const RowArgs& args, nlohmann::json reply);
Result<nlohmann::json> store_exam_date(const RowArgs& args, nlohmann::json reply);
Result<nlohmann::json> store_term_id(const RowArgs& args, nlohmann::json reply);
// The argument as compact JSON text ("null" for null).
Result<nlohmann::json> store_assessments(const RowArgs& args, nlohmann::json reply);
// The reply's `meetings` as compact JSON text, only when the reply is an object holding it.
Result<nlohmann::json> store_meetings(const RowArgs& args, nlohmann::json reply);
// Before the request: the colour is written first and stays even when the service then refuses.
Status store_color_first(const RowArgs& args);

}  // namespace tw::api::courses
