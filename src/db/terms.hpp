#pragma once
// The cached term list (`terms.list`, written by the sync and the term commands) with the number of
// local courses filed under each term.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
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

// The text of a cached element's `id`: none for an element that is not an object, has no `id`, or whose
// `id` gives no text. Two elements name the same term when their texts are equal.
std::optional<std::string> term_id_text(const nlohmann::json& element);

// Every write of `terms.list`, and every read-change-write of it, holds this lock, so two writers never
// lose each other's change. Take it before the connection guard, never while holding the guard.
std::mutex& terms_list_lock();

// The stored text of a term list: one compact JSON array.
std::string terms_list_text(const std::vector<nlohmann::json>& terms);

// Writes the whole list under the lock, but only while the database open at `generation`
// (scope_generation) is still the open one. Answers whether it stored.
Result<bool> store_terms_cache(const std::vector<nlohmann::json>& terms, std::uint64_t generation);

// Reads the cached list, lets `change` edit it and writes it back whole, all under the lock and only
// while the database open at `generation` is still open. Answers whether it stored.
Result<bool> change_terms_cache(std::uint64_t generation, const std::function<void(std::vector<nlohmann::json>&)>& change);

// The cached list with each term's `id` as text and, when any local course exists, its `courses` count.
// Takes the guard itself: never call it while holding the guard.
Result<nlohmann::json> terms_with_course_counts();

}  // namespace tw::db
