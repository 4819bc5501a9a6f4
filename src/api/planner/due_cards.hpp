#pragma once
// Card entries of the daily review: built from local progress rows, read back as due times and ordered.
// Due times are read, never computed.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

#include "db/review_queries.hpp"

namespace tw::planner {

// A due time from a JSON number: integers as they are (an unsigned one above the signed 64-bit range
// becomes its maximum), fractions truncated toward zero and saturated; anything else 0.
std::int64_t due_time_of_number(const nlohmann::json& number);

// The entry's `dueAt` as a due time; 0 for an entry that is not an object or has no numeric `dueAt`.
std::int64_t due_time(const nlohmann::json& entry);

// The entry of a row: cardId, setId, moduleId, dueAt (the FSRS `due` when numeric, else due_at),
// stability, difficulty and lapses (FSRS values, 0 when not numbers). None for a card never scheduled:
// no FSRS state and due_at, repetitions and interval_days all 0 or less.
std::optional<nlohmann::json> due_card_object(const db::DueCardRow& row);

// Puts an array of entries in review order, stably: due time, then `cardId` byte by byte (a missing or
// non-text id counts as "").
void sort_for_review(nlohmann::json& cards);

}  // namespace tw::planner
