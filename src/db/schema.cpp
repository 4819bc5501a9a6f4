/*
 * Creates the local tables, then adds later columns one ALTER at a time. The success of an ALTER
 * doubles as the test for whether a column was new: a new replaces_id resets the sync cursor, and
 * a new pending flag on quiz_scores queues the old scores. The table batch has to run first,
 * because the ALTERs need their tables and both the cursor and the srs mark live in kv.
 */
#include "db/schema.hpp"

#include <fmt/format.h>

namespace tw::db {
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added only to this text never
// reaches older databases; it needs an entry in the addition lists too. An index here may name
// only columns that older tables already have, since otherwise the batch fails, and apply_schema
// with it, before the additions run.
constexpr const char* kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS courses (
  id TEXT PRIMARY KEY, code TEXT, title TEXT NOT NULL, description TEXT, credits REAL, term TEXT,
  year INTEGER, meetings TEXT, assessments TEXT, grade TEXT, instructors TEXT,
  position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS modules (
  id TEXT PRIMARY KEY, course_id TEXT NOT NULL, title TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_modules_course ON modules(course_id);
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY, module_id TEXT, material_id TEXT, filename TEXT, status TEXT);
CREATE INDEX IF NOT EXISTS idx_documents_module ON documents(module_id);
CREATE TABLE IF NOT EXISTS artifacts (
  module_id TEXT NOT NULL, kind TEXT NOT NULL, PRIMARY KEY (module_id, kind));
CREATE TABLE IF NOT EXISTS quiz_scores (
  set_id TEXT PRIMARY KEY, module_id TEXT NOT NULL, best_pct INTEGER NOT NULL, taken_at TEXT,
  pending INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_quiz_scores_module ON quiz_scores(module_id);
CREATE TABLE IF NOT EXISTS doc_cache (
  doc_id TEXT PRIMARY KEY, local_path TEXT, content_text TEXT);
CREATE TABLE IF NOT EXISTS artifact_cache (
  kind TEXT NOT NULL, set_id TEXT NOT NULL, module_id TEXT NOT NULL, content TEXT, media_path TEXT,
  PRIMARY KEY (kind, set_id));
CREATE TABLE IF NOT EXISTS recent_materials_cache (
  id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, fetched_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS material_notes (
  material_id TEXT NOT NULL, mode TEXT NOT NULL, PRIMARY KEY (material_id, mode));
CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS card_progress (
  card_id TEXT PRIMARY KEY, set_id TEXT NOT NULL, mastered INTEGER NOT NULL DEFAULT 0,
  pending INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_card_progress_set ON card_progress(set_id);
CREATE TABLE IF NOT EXISTS set_meta (
  set_id TEXT PRIMARY KEY, module_id TEXT NOT NULL, kind TEXT NOT NULL, item_count INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS idx_set_meta_module ON set_meta(module_id);
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY, title TEXT, scope_kind TEXT, scope_id TEXT, scope_title TEXT, preview TEXT,
  created_at TEXT, updated_at TEXT);
CREATE TABLE IF NOT EXISTS chat_messages (
  id INTEGER NOT NULL, conversation_id TEXT NOT NULL, role TEXT NOT NULL, content TEXT NOT NULL,
  created_at TEXT, PRIMARY KEY (conversation_id, id));
CREATE INDEX IF NOT EXISTS idx_chat_messages_conv ON chat_messages(conversation_id);
)sql";

// One ALTER TABLE step. The three strings are pasted into SQL unescaped, so they must stay fixed
// literals.
struct ColumnAddition {
  const char* table;
  const char* column;
  // SQLite refuses to add a NOT NULL column without a non-null default, so every NOT NULL
  // declaration in the lists carries one.
  const char* declaration;
};

// Columns later versions added, in the order they are tried. The first four are in the batch already
// and matter only for databases older than it.
constexpr ColumnAddition kAdditionsBeforeReplaces[] = {
    {"courses", "meetings", "TEXT"},
    {"courses", "assessments", "TEXT"},
    {"courses", "grade", "TEXT"},
    {"courses", "instructors", "TEXT"},
    {"set_meta", "name", "TEXT"},
    {"documents", "material_title", "TEXT"},
    {"documents", "material_kind", "TEXT"},
    {"documents", "material_pos", "INTEGER NOT NULL DEFAULT 0"},
    {"documents", "mime", "TEXT"},
    {"documents", "source_url", "TEXT"},
    {"conversations", "pinned_at", "TEXT"},
    {"chat_messages", "vote", "TEXT"},
    {"chat_messages", "unverified", "INTEGER NOT NULL DEFAULT 0"},
    {"chat_messages", "verified", "INTEGER NOT NULL DEFAULT 0"},
    {"chat_messages", "confidence", "TEXT NOT NULL DEFAULT ''"},
    {"chat_messages", "confidence_reason", "TEXT NOT NULL DEFAULT ''"},
    {"documents", "refine_status", "TEXT"},
    {"documents", "error_reason", "TEXT"},
    {"documents", "updated_at", "TEXT"},
    {"documents", "size_bytes", "INTEGER"},
    {"documents", "page_count", "INTEGER"},
    {"documents", "created_at", "TEXT"},
};

// None of these columns is in the batch, so a brand-new database gets them here as well. fsrs has
// no default, so existing card rows hold NULL in it until something writes it.
constexpr ColumnAddition kAdditionsAfterReplaces[] = {
    {"courses", "term_id", "TEXT"},
    {"courses", "exam_date", "TEXT"},
    {"courses", "color", "TEXT"},
    {"card_progress", "ease_factor", "REAL NOT NULL DEFAULT 2.5"},
    {"card_progress", "interval_days", "INTEGER NOT NULL DEFAULT 0"},
    {"card_progress", "repetitions", "INTEGER NOT NULL DEFAULT 0"},
    {"card_progress", "due_at", "INTEGER NOT NULL DEFAULT 0"},
    {"card_progress", "fsrs", "TEXT"},
};

// "duplicate column name" is the usual outcome on a database that has the column; any failure is
// ignored the same way.
bool try_add_column(Connection& conn, const ColumnAddition& a) {
  // Identifiers can't be bound as parameters, hence the formatting: the color entry becomes "ALTER
  // TABLE courses ADD COLUMN color TEXT".
  return conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", a.table, a.column, a.declaration)).has_value();
}

// key is the primary key of kv, so this overwrites a stored cursor or creates the row when there
// is none.
constexpr const char* kResetCursor = "INSERT OR REPLACE INTO kv (key, value) VALUES ('sync.cursor', '0')";

// The first open after the spaced-repetition columns arrived makes the next sync a full one, which fills
// them from the service. A failed check counts as a missing mark.
void run_srs_step_once(Connection& conn) {
  bool marked = false;
  // The statement lives only within this if, so it is gone before the writes to kv below.
  if (auto stmt = conn.prepare("SELECT 1 FROM kv WHERE key = 'schema.srs_v1'")) {
    auto row = stmt->step();
    marked = row && *row;
  }
  // The mark is written after the reset, so a stop between the two repeats the reset at the next
  // open instead of losing it.
  if (marked) return;
  (void)conn.exec(kResetCursor);
  (void)conn.exec("INSERT OR REPLACE INTO kv (key, value) VALUES ('schema.srs_v1', '1')");
}

}  // namespace

Status apply_schema(Connection& conn) {
  if (auto r = conn.exec(kSchemaBatch); !r) return r;
  for (const auto& a : kAdditionsBeforeReplaces) try_add_column(conn, a);
  // Kept out of the lists because its outcome is needed later. The batch lacks this column, so the
  // first open of a new database gives true; on the next open the duplicate column makes it false
  // and the cursor is kept.
  bool replaces_added = conn.exec("ALTER TABLE documents ADD COLUMN replaces_id TEXT").has_value();
  for (const auto& a : kAdditionsAfterReplaces) try_add_column(conn, a);
  // Scores recorded before the flag existed were never pushed: push each once.
  if (conn.exec("ALTER TABLE quiz_scores ADD COLUMN pending INTEGER NOT NULL DEFAULT 0"))
    (void)conn.exec("UPDATE quiz_scores SET pending = 1");
  // May reset the cursor just before the replaces_id step does the same; both write '0', so the
  // second changes nothing.
  run_srs_step_once(conn);
  // A new replaces_id column is filled only by a full sync.
  if (replaces_added) (void)conn.exec(kResetCursor);
  return {};
}

}  // namespace tw::db
