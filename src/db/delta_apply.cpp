/*
 * Writes the records of one library delta through the caller's connection. apply_library_delta
 * first clears or deletes, then writes each record list in turn, and stores the cursor at the end.
 * write_rows prepares a statement once through RowWriter and lets a lambda map each record onto
 * its placeholders. Locally earned state survives: pending card grades are left alone and quiz
 * scores are merged instead of replaced.
 */
#include "db/delta_apply.hpp"

#include <algorithm>

namespace tw::db {
namespace {

// One prepared statement run once per record.
class RowWriter {
 public:
  static Result<RowWriter> prepare(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    return RowWriter(std::move(*stmt));
  }
  template <class... A>
  Status write(const A&... args) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first. Arguments bind by position and have to match the placeholders in number and
    // order.
    stmt_.reset();
    if (auto b = stmt_.bind_all(args...); !b) return b;
    return stmt_.run();
  }

 private:
  explicit RowWriter(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

// Prepares `sql` once and writes every record of `records` through `write`.
template <class R, class W>
Status write_rows(Connection& conn, std::string_view sql, const std::vector<R>& records, W write) {
  // An empty list returns before anything is prepared, so a small delta costs only the statements
  // it needs.
  if (records.empty()) return {};
  auto writer = RowWriter::prepare(conn, sql);
  if (!writer) return fail(std::move(writer.error()));
  for (const auto& r : records)
    if (auto s = write(*writer, r); !s) return s;
  return {};
}

// card_progress and quiz_scores are left out on purpose of the merges further down: clearing them
// would lose pending grades and better local scores.
Status wipe_library(Connection& conn) {
  for (const char* sql : {"DELETE FROM modules", "DELETE FROM documents", "DELETE FROM artifacts",
                          "DELETE FROM set_meta", "DELETE FROM material_notes"})
    if (auto r = conn.exec(sql); !r) return r;
  return {};
}

bool is_set_kind(const std::string& kind) {
  for (const char* k : {"flashcards", "quiz", "podcast", "video", "animVideo", "reference"})
    if (kind == k) return true;
  return false;
}

// Deletions of single records never fail the delta: a record that cannot be deleted stays.
void apply_tombstones(Connection& conn, const std::vector<Tombstone>& deleted) {
  // A kind that matches no branch is ignored. For a generated set, the cached content in
  // artifact_cache goes together with its set_meta row.
  for (const auto& t : deleted) {
    if (t.kind == "course") (void)conn.execute("DELETE FROM courses WHERE id = ?1", t.id);
    else if (t.kind == "module") (void)conn.execute("DELETE FROM modules WHERE id = ?1", t.id);
    else if (t.kind == "document") (void)conn.execute("DELETE FROM documents WHERE id = ?1", t.id);
    else if (is_set_kind(t.kind)) {
      (void)conn.execute("DELETE FROM set_meta WHERE set_id = ?1", t.id);
      (void)conn.execute("DELETE FROM artifact_cache WHERE set_id = ?1", t.id);
    }
  }
}

// Only quizzes and flashcards have a countable size. A missing count is stored as 0, as is the
// count of the other kinds.
std::int64_t item_count(const std::string& kind, const LibArtifact& a) {
  if (kind == "quiz") return a.question_count.value_or(0);
  if (kind == "flashcards") return a.card_count.value_or(0);
  return 0;
}

// Feeds two tables: `artifacts` notes that a module has a kind, where repeats are ignored, and
// set_meta holds one row per set, which a newer record replaces.
Status write_artifacts(Connection& conn, const LibDelta& d) {
  const std::pair<const std::vector<LibArtifact>*, const char*> lists[] = {
      {&d.flashcards, "flashcards"}, {&d.quizzes, "quiz"},   {&d.podcasts, "podcast"},
      {&d.videos, "video"},          {&d.anim_videos, "video"}, {&d.references, "reference"}};
  std::size_t total = 0;
  for (auto& [list, kind] : lists) total += list->size();
  if (total == 0) return {};
  auto presence = RowWriter::prepare(conn, "INSERT OR IGNORE INTO artifacts (module_id, kind) VALUES (?1, ?2)");
  if (!presence) return fail(std::move(presence.error()));
  auto meta = RowWriter::prepare(
      conn, "INSERT OR REPLACE INTO set_meta (set_id, module_id, kind, item_count, name) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!meta) return fail(std::move(meta.error()));
  for (auto& [list, list_kind] : lists) {
    for (const auto& a : *list) {
      // The record's own kind wins over that of its list; an entry of anim_videos without one is
      // stored as "video".
      std::string kind = a.kind && !a.kind->empty() ? *a.kind : list_kind;
      // Both tables need the module, so a record without one writes nothing. A record with a
      // module but no id still marks the kind as present.
      if (!a.module_id) continue;
      if (auto r = presence->write(*a.module_id, kind); !r) return r;
      if (!a.id) continue;
      if (auto r = meta->write(*a.id, *a.module_id, kind, item_count(kind, a), a.name); !r) return r;
    }
  }
  return {};
}

// ?4 is in milliseconds: 61500 becomes second 61, and 0 or less becomes NULL. A stored 70 meeting
// an 85 becomes 85; meeting a 60 it stays 70, yet a later attempt time is still taken over. Times
// are compared as text, which is chronological only while stored times keep the datetime() format.
// An empty incoming module id keeps the stored one, and an existing row keeps its pending flag.
constexpr const char* kMergeQuizScore =
    "INSERT INTO quiz_scores (set_id, module_id, best_pct, taken_at, pending) VALUES (?1, ?2, ?3, CASE WHEN ?4 > 0 "
    "THEN datetime(?4 / 1000, 'unixepoch') END, 0) ON CONFLICT(set_id) DO UPDATE SET best_pct = "
    "MAX(quiz_scores.best_pct, excluded.best_pct), module_id = CASE WHEN excluded.module_id <> '' THEN "
    "excluded.module_id ELSE quiz_scores.module_id END, taken_at = CASE WHEN quiz_scores.taken_at IS NULL OR "
    "excluded.taken_at > quiz_scores.taken_at THEN COALESCE(excluded.taken_at, quiz_scores.taken_at) ELSE "
    "quiz_scores.taken_at END";

// 130 becomes 100 and -5 becomes 0. The merge keeps the maximum, so a value above 100 would never
// be lowered again.
std::int64_t clamp_percent(std::int64_t pct) { return std::clamp<std::int64_t>(pct, 0, 100); }

}  // namespace

Status merge_server_quiz_score(Connection& tx, const LibQuizScore& s) {
  // set_id is the conflict key, so scores with an empty id would all merge into one row.
  if (s.set_id.empty()) return {};
  return tx.execute(kMergeQuizScore, s.set_id, s.module_id, clamp_percent(s.best_pct), s.attempted_at);
}

Status apply_library_delta(Connection& tx, const LibDelta& d) {
  if (d.full) {
    if (auto r = wipe_library(tx); !r) return r;
  } else {
    // Deletions run before the writes, so a record that the same delta both deletes and carries
    // ends up stored. A full delta does not read the deleted list.
    apply_tombstones(tx, d.deleted);
  }
  auto r = write_rows(tx, "INSERT OR REPLACE INTO modules (id, course_id, title, position) VALUES (?1, ?2, ?3, ?4)",
                      d.modules, [](RowWriter& w, const LibModule& m) {
                        return w.write(m.id, m.course_id, m.title, m.position);
                      });
  if (!r) return r;
  r = write_rows(tx,
                 "INSERT OR REPLACE INTO documents (id, module_id, material_id, material_title, material_kind, "
                 "material_pos, filename, mime, source_url, status, created_at, refine_status, updated_at, "
                 "error_reason, size_bytes, page_count, replaces_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                 "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                 d.documents, [](RowWriter& w, const LibDoc& x) {
                   return w.write(x.id, x.module_id, x.material_id, x.material_title, x.material_kind,
                                  x.material_pos, x.filename, x.mime, x.source_url, x.status, x.created_at,
                                  x.refine_status, x.updated_at, x.error_reason, x.size_bytes, x.page_count,
                                  x.replaces_id);
                 });
  if (!r) return r;
  if (r = write_artifacts(tx, d); !r) return r;
  // A note marker that already exists keeps its stored mode.
  r = write_rows(tx, "INSERT OR IGNORE INTO material_notes (material_id, mode) VALUES (?1, ?2)", d.material_notes,
                 [](RowWriter& w, const LibMaterialNote& n) { return w.write(n.material_id, n.mode); });
  if (!r) return r;
  // A card still pending locally keeps its local grade: that grade is pushed, not overwritten.
  r = write_rows(tx,
                 "INSERT INTO card_progress (card_id, set_id, mastered, ease_factor, interval_days, repetitions, "
                 "due_at, fsrs, pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0) ON CONFLICT(card_id) DO UPDATE "
                 "SET mastered = excluded.mastered, set_id = excluded.set_id, ease_factor = excluded.ease_factor, "
                 "interval_days = excluded.interval_days, repetitions = excluded.repetitions, due_at = "
                 "excluded.due_at, fsrs = COALESCE(excluded.fsrs, card_progress.fsrs) WHERE card_progress.pending = 0",
                 d.card_progress, [](RowWriter& w, const LibCardProgress& c) {
                   std::optional<std::string> fsrs;
                   // Anything but an object is bound as NULL, and the COALESCE in the update then
                   // keeps the stored fsrs value.
                   if (c.fsrs && c.fsrs->is_object()) fsrs = c.fsrs->dump();
                   // An ease factor of 0 or below is replaced by 2.5.
                   return w.write(c.card_id, c.set_id, c.mastered, c.ease_factor > 0.0 ? c.ease_factor : 2.5,
                                  c.interval_days, c.repetitions, c.due_at, fsrs);
                 });
  if (!r) return r;
  r = write_rows(tx, kMergeQuizScore, d.quiz_scores, [](RowWriter& w, const LibQuizScore& s) -> Status {
    if (s.set_id.empty()) return {};
    return w.write(s.set_id, s.module_id, clamp_percent(s.best_pct), s.attempted_at);
  });
  if (!r) return r;
  // Reached only when no record list above returned an error, so a failed write leaves the old
  // cursor in place.
  return tx.execute(
      "INSERT INTO kv (key, value) VALUES ('sync.cursor', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      d.cursor);
}

}  // namespace tw::db
