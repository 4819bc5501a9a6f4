#pragma once
// The `files` argument of the parse commands: a list of `ParseFile` records.
#include <nlohmann/json_fwd.hpp>

namespace tw::json { class In; }

namespace tw::api::courses {

// Each element is an object with the strings `data`, `mime` and `filename` (other keys dropped), or an
// array of exactly those three strings in that order. Answers the list as objects of the three keys;
// `data` is passed on as received, never decoded.
nlohmann::json read_parse_files(json::In& in);

}  // namespace tw::api::courses
