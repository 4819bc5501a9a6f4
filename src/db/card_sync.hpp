#pragma once
// What the senders of a card grade share (the grading command and the sync): reading the stored FSRS
// state, building the grade body, and clearing the pending flag once the service has the grade.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tw::db {

// The values of a `card_progress` row as stored, `pending` aside.
struct CardProgressValues {
  std::string set_id;
  std::int64_t mastered = 0;
  double ease_factor = 2.5;
  std::int64_t interval_days = 0;
  std::int64_t repetitions = 0;
  std::int64_t due_at = 0;
  std::optional<std::string> fsrs;  // JSON text of the FSRS state, or NULL
};

// The one JSON value the text holds (white space around allowed); none or anything else gives null.
nlohmann::json json_column_value(const std::optional<std::string>& text);

// The body of POST /flashcards/cards/{id}/grade: the SM-2 fields, plus `v` 2 and `fsrs` when the state
// is a JSON object; a non-finite ease factor is sent as null.
nlohmann::json card_grade_payload(const std::string& set_id, bool mastered, double ease_factor,
                                  std::int64_t interval_days, std::int64_t repetitions, std::int64_t due_at,
                                  const nlohmann::json& fsrs);

// Clears `pending` of the card only while its row still holds exactly the values that were sent
// (compared as stored, the FSRS text included): a grade recorded while an earlier one was in flight
// stays pending and is sent next. A card with no such row succeeds and changes nothing.
Status mark_card_synced(const std::string& card_id, const CardProgressValues& sent);

// Posts `body` as the card's grade and, once the service took it, clears `pending` for the row as
// `stored` (mark_card_synced). A failed request or a refused grade leaves the card pending for the next
// sync; nothing is reported.
void post_card_grade(const std::string& card_id, const nlohmann::json& body, const CardProgressValues& stored);

}  // namespace tw::db
