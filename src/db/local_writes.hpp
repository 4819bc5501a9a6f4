#pragma once
// The local data commands that write: the best quiz score of a set, and module lists from the page.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace tw::db {

// Keeps the best score of the set, stamps the time of this attempt and marks the row pending.
Status record_quiz_score(const std::string& module_id, const std::string& set_id, std::int64_t pct);

// Writes the module rows of an array in one transaction; anything but a non-empty array is ignored
// without touching the database. Malformed elements are skipped or take defaults.
Status upsert_modules(const nlohmann::json& modules);

}  // namespace tw::db
