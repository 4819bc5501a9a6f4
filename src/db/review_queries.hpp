#pragma once
// The local reads of the daily review and the mixed review decks: due-card rows, module titles, cached
// flashcard sets and one card's progress. Each statement takes the guard for itself alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "json/json.hpp"

namespace tw::db {

// A graded card of a flashcard set, with its set's module.
struct DueCardRow {
  std::string card_id, set_id, module_id;
  std::int64_t due_at = 0, repetitions = 0, interval_days = 0;
  std::optional<nlohmann::json> fsrs;  // only a stored JSON object
};

// Every graded card of a flashcard set (only the pending ones when `pending_only`). A row that does not
// read is left out; a failed step ends the list with the rows read so far.
Result<std::vector<DueCardRow>> query_due_cards(bool pending_only);

struct ModuleTitleRow {
  std::string module_id, course_id, title, course_title;  // course title "" without a course row
};

// Every module with its course's title; any failure gives none.
std::vector<ModuleTitleRow> module_titles();

struct CachedFlashcardSet {
  std::string module_id;
  nlohmann::json content;
};

// The cached copy of a flashcard set; none on any failure, without a text module id, or with content
// that is missing or not JSON.
std::optional<CachedFlashcardSet> cached_flashcard_set(const std::string& set_id);

// The card's progress as a schedule: easeFactor (null when not finite), intervalDays, repetitions, dueAt
// and fsrs (the stored state, or null); none without a row that reads.
std::optional<nlohmann::json> card_schedule(const std::string& card_id);

}  // namespace tw::db
