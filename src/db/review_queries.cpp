/*
 * Runs read-only queries over card progress, modules and the artifact cache, and turns the rows
 * into structs or JSON. The two list readers step through their statement themselves, while the
 * two single-row readers share read_first_row and pass it a lambda that reads the columns. Only
 * query_due_cards hands an error to its caller; the others answer a failure with an empty result.
 */
#include "db/review_queries.hpp"

#include <cmath>

#include "core/json_read.hpp"
#include "db/card_sync.hpp"
#include "db/guard.hpp"
#include "db/row_json.hpp"

namespace tw::db {

// due_at is selected but not compared with the clock, so picking the cards that are due is up to
// the caller. The inner join drops progress whose set has no set_meta row.
Result<std::vector<DueCardRow>> query_due_cards(bool pending_only) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  std::string sql =
      "SELECT cp.card_id, cp.set_id, sm.module_id, cp.due_at, cp.repetitions, cp.interval_days, cp.fsrs\n"
      "FROM card_progress cp JOIN set_meta sm ON sm.set_id = cp.set_id\n"
      "WHERE sm.kind = 'flashcards'";
  // Can simply be appended because the base text ends inside its WHERE clause.
  if (pending_only) sql += " AND cp.pending = 1";
  auto stmt = guard->conn().prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<DueCardRow> rows;
  // `step` wraps a flag in a result, so the loop ends both on an error and after the last row.
  for (auto step = stmt->step(); step && *step; step = stmt->step()) {
    DueCardRow row;
    std::optional<std::string> fsrs;
    if (!stmt->read(row.card_id, row.set_id, row.module_id, row.due_at, row.repetitions, row.interval_days, fsrs))
      continue;
    // NULL, malformed text and valid JSON of another type, such as [1], all leave row.fsrs unset;
    // the card itself is kept.
    if (auto state = json_or(fsrs, nullptr); state.is_object()) row.fsrs = std::move(state);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ModuleTitleRow> module_titles() {
  std::vector<ModuleTitleRow> rows;
  auto guard = db_guard();
  if (!guard) return rows;
  // The left join keeps modules whose course row is absent.
  auto stmt = guard->conn().prepare(
      "SELECT m.id, m.course_id, m.title, COALESCE(co.title, '') FROM modules m LEFT JOIN courses co ON co.id = "
      "m.course_id");
  if (!stmt) return rows;
  for (auto step = stmt->step(); step && *step; step = stmt->step()) {
    ModuleTitleRow row;
    if (stmt->read(row.module_id, row.course_id, row.title, row.course_title)) rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// Runs a one-parameter query under the guard and reads its first row with `read`; none on any failure
// or without a row.
template <class Read>
auto read_first_row(std::string_view sql, const std::string& key, Read read) -> decltype(read(std::declval<Statement&>())) {
  // Declared before the statement, so the statement is destroyed first, while the guard is still
  // held.
  auto guard = db_guard();
  if (!guard) return std::nullopt;
  auto stmt = guard->conn().query(sql, key);
  if (!stmt) return std::nullopt;
  auto step = stmt->step();
  if (!step || !*step) return std::nullopt;
  return read(*stmt);
}

}  // namespace

std::optional<CachedFlashcardSet> cached_flashcard_set(const std::string& set_id) {
  return read_first_row("SELECT module_id, content FROM artifact_cache WHERE kind = 'flashcards' AND set_id = ?1",
                        set_id, [](Statement& stmt) -> std::optional<CachedFlashcardSet> {
                          std::string module_id, content;
                          if (!stmt.read(module_id, content)) return std::nullopt;
                          auto parsed = json::parse(content);
                          if (!parsed) return std::nullopt;
                          return CachedFlashcardSet{std::move(module_id), std::move(*parsed)};
                        });
}

std::optional<nlohmann::json> card_schedule(const std::string& card_id) {
  return read_first_row(
      "SELECT ease_factor, interval_days, repetitions, due_at, fsrs FROM card_progress WHERE card_id = ?1", card_id,
      [](Statement& stmt) -> std::optional<nlohmann::json> {
        CardProgressValues v;
        if (!stmt.read(v.ease_factor, v.interval_days, v.repetitions, v.due_at, v.fsrs)) return std::nullopt;
        // A non-finite ease factor becomes a real JSON null here instead of a number holding NaN
        // or infinity.
        return nlohmann::json{
                              {"easeFactor", std::isfinite(v.ease_factor) ? nlohmann::json(v.ease_factor) : nlohmann::json()},
                              {"intervalDays", v.interval_days},
                              {"repetitions", v.repetitions},
                              {"dueAt", v.due_at},
                              {"fsrs", json_column_value(v.fsrs)}};
      });
}

}  // namespace tw::db
