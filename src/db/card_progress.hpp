#pragma once
// The `card_progress` queries of card grading, card schedules and a set's mastered count.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "db/card_sync.hpp"

namespace tw::db {

// Stores a grade as the card's row (every column, the set too) with `pending` 1; a grade without an
// FSRS text keeps the stored one. Answers the values as the row now holds them, read back under the
// same guard hold, so the grade's sender can clear `pending` for exactly this grade.
Result<CardProgressValues> record_card_grade(const std::string& card_id, const CardProgressValues& grade);

// The schedule of every readable row of the set: cardId, mastered (a boolean), easeFactor,
// intervalDays, repetitions, dueAt and fsrs (the stored state parsed, or null). A row with a column of
// the wrong type is left out; a failed step ends the list with the rows read so far.
Result<nlohmann::json> card_schedules(const std::string& set_id);

// How many cards of the set are mastered, pending grades included; 0 on any failure.
std::int64_t mastered_card_count(const std::string& set_id);

}  // namespace tw::db
