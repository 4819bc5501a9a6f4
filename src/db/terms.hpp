#pragma once
// The cached term list (`terms.list`, written by the sync and the term commands) with the number of
// local courses filed under each term.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tw::db {

// A non-empty string gives its text, a number its decimal text as the JSON writer prints it (7, 7.5,
// 7.0); anything else gives none.
std::optional<std::string> value_as_text(const nlohmann::json& value);

// The elements of the cached array; an absent key or text that is not a JSON array reads as empty.
// Takes the guard through kv_get: never call it while holding the guard.
Result<std::vector<nlohmann::json>> cached_terms_list();

// The cached list with each term's `id` as text and, when any local course exists, its `courses` count.
// Takes the guard itself: never call it while holding the guard.
Result<nlohmann::json> terms_with_course_counts();

}  // namespace tw::db
