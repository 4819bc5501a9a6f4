/*
 * Builds the body of a card grade, posts it and clears the row's pending flag once the service has
 * accepted it. The row's values travel beside the body, because the update compares them with what
 * is stored when the answer arrives.
 */
#include "db/card_sync.hpp"

#include <cmath>

#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "db/guard.hpp"
#include "db/row_json.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::db {

nlohmann::json json_column_value(const std::optional<std::string>& text) { return json_or(text, nullptr); }

nlohmann::json card_grade_payload(const std::string& set_id, bool mastered, double ease_factor,
                                  std::int64_t interval_days, std::int64_t repetitions, std::int64_t due_at,
                                  const nlohmann::json& fsrs) {
  // JSON has no spelling for NaN or infinity, hence the explicit null.
  nlohmann::json body = {{"setId", set_id},
                         {"mastered", mastered},
                         {"easeFactor", std::isfinite(ease_factor) ? nlohmann::json(ease_factor) : nlohmann::json()},
                         {"intervalDays", interval_days},
                         {"repetitions", repetitions},
                         {"dueAt", due_at}};
  // Both keys go in together or not at all; the null that json_column_value gives for missing or
  // unparsable text leaves the plain SM-2 body.
  if (fsrs.is_object()) {
    body["v"] = 2;
    body["fsrs"] = fsrs;
  }
  return body;
}

Status mark_card_synced(const std::string& card_id, const CardProgressValues& sent) {
  // The FSRS text is compared with IS because = with NULL on either side is never true in SQL: a
  // row without that text would otherwise stay pending forever.
  return guarded_execute(
      "UPDATE card_progress SET pending = 0 WHERE card_id = ?1 AND set_id = ?2 AND mastered = ?3 AND ease_factor = ?4 "
      "AND interval_days = ?5 AND repetitions = ?6 AND due_at = ?7 AND fsrs IS ?8",
      card_id, sent.set_id, sent.mastered, sent.ease_factor, sent.interval_days, sent.repetitions, sent.due_at,
      sent.fsrs);
}

void post_card_grade(const std::string& card_id, const nlohmann::json& body, const CardProgressValues& stored) {
  auto answer = net::api_send("POST", "/flashcards/cards/" + percent_encode(card_id) + "/grade", &body, true);
  // Both the transport and the service's own verdict must succeed. If the update itself fails, the
  // row simply stays pending.
  if (answer && net::check_api_response(answer->status, answer->body)) (void)mark_card_synced(card_id, stored);
}

}  // namespace tw::db
