/*
 * Stores card grades as pending rows and reads a set's schedules and mastered count back, each
 * call under one hold of the database guard. The values that record_card_grade returns are meant
 * for mark_card_synced, which clears the pending flag only if the row still equals them.
 */
#include "db/card_progress.hpp"

#include "db/guard.hpp"
#include "json/json.hpp"

namespace tw::db {

Result<CardProgressValues> record_card_grade(const std::string& card_id, const CardProgressValues& grade) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  // The merged row can differ from the grade passed in, which is why RETURNING reads it back. For
  // example, a grade without an FSRS text over a row that holds one returns the held text;
  // comparing with the grade's own NULL later would not match, and the card would stay pending.
  auto stmt = guard->conn().query(
      "INSERT INTO card_progress (card_id, set_id, mastered, ease_factor, interval_days, repetitions, due_at, fsrs, "
      "pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1) ON CONFLICT(card_id) DO UPDATE SET "
      "mastered = excluded.mastered, set_id = excluded.set_id, ease_factor = excluded.ease_factor, "
      "interval_days = excluded.interval_days, repetitions = excluded.repetitions, due_at = excluded.due_at, "
      "fsrs = COALESCE(excluded.fsrs, card_progress.fsrs), pending = excluded.pending "
      "RETURNING set_id, mastered, ease_factor, interval_days, repetitions, due_at, fsrs",
      card_id, grade.set_id, grade.mastered, grade.ease_factor, grade.interval_days, grade.repetitions, grade.due_at,
      grade.fsrs);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto row = stmt->step_row(); !row) return fail(std::move(row.error()));
  CardProgressValues stored;
  if (auto read = stmt->read(stored.set_id, stored.mastered, stored.ease_factor, stored.interval_days,
                             stored.repetitions, stored.due_at, stored.fsrs);
      !read)
    return fail(std::move(read.error()));
  // Runs the statement to its end after its row was read. SQLite commits a write outside a
  // transaction when the statement completes, so a failure at that point is still reported.
  if (auto done = stmt->run(); !done) return fail(std::move(done.error()));
  return stored;
}

Result<nlohmann::json> card_schedules(const std::string& set_id) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().query(
      "SELECT card_id, mastered, ease_factor, interval_days, repetitions, due_at, fsrs FROM card_progress "
      "WHERE set_id = ?1",
      set_id);
  if (!stmt) return fail(std::move(stmt.error()));
  // Starts as an array, so a set without rows gives [] and not null.
  auto list = nlohmann::json::array();
  for (auto row = stmt->step(); row && *row; row = stmt->step()) {
    std::string card_id;
    CardProgressValues v;
    if (!stmt->read(card_id, v.mastered, v.ease_factor, v.interval_days, v.repetitions, v.due_at, v.fsrs)) continue;
    list.push_back({{"cardId", card_id},
                    {"mastered", v.mastered != 0},
                    {"easeFactor", v.ease_factor},
                    {"intervalDays", v.interval_days},
                    {"repetitions", v.repetitions},
                    {"dueAt", v.due_at},
                    {"fsrs", json_column_value(v.fsrs)}});
  }
  return list;
}

std::int64_t mastered_card_count(const std::string& set_id) {
  auto guard = db_guard();
  if (!guard) return 0;
  // COUNT(*) yields a row even when nothing matches, so a set without mastered cards gives 0 from
  // the query itself. Callers cannot tell that 0 from a failure.
  auto stmt = guard->conn().query("SELECT COUNT(*) FROM card_progress WHERE set_id = ?1 AND mastered = 1", set_id);
  if (!stmt || !stmt->step_row()) return 0;
  auto count = stmt->i64(0);
  return count ? *count : 0;
}

}  // namespace tw::db
