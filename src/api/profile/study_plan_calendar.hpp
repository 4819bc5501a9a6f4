#pragma once
// A study plan's calendar saved as a file in the Downloads folder.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::api::profile {

// The calendar's file name: the sanitised title ("study-plan" where nothing usable remains), then
// ".ics" always.
std::string calendar_file_name(std::string_view title);

// GET /study-plans/{id}/calendar.ics, after any failure /studyplans/{id}/calendar.ics (both failing:
// the first error). The body is written byte for byte over the file of the title's name, through a
// temporary file so a failed write keeps an earlier file; the file is then shown in the file manager
// (its outcome ignored) and its path answered.
Result<nlohmann::json> study_plan_calendar(const Args& args);

}  // namespace tw::api::profile
