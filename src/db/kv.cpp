/*
 * Reads, writes and deletes text values by key in the `kv` table, each call taking the connection
 * guard for its one statement; only the scope-checked write can end without storing and without an
 * error.
 */
#include "db/kv.hpp"

#include "db/guard.hpp"

namespace tw::db {
namespace {
constexpr const char* kKvSetSql =
    "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
}

Result<std::optional<std::string>> lookup_text(std::string_view sql, std::string_view key) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().query(sql, key);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  return stmt->opt_text(0);
}

// `value` is NOT NULL, so a row always reads as text.
Result<std::optional<std::string>> kv_get(std::string_view key) {
  return lookup_text("SELECT value FROM kv WHERE key = ?1", key);
}

Status kv_set(std::string_view key, std::string_view value) {
  return guarded_execute(kKvSetSql, key, value);
}

Result<bool> kv_set_if_scope(std::string_view key, std::string_view value, std::uint64_t generation) {
  auto guard = db_guard_if_scope(generation);
  if (!guard) {
    // A switched database is an expected outcome, so it becomes false; a poisoned lock or a closed
    // database stays an error.
    if (guard.error() == kDbScopeChanged) return false;
    return fail(std::move(guard.error()));
  }
  // Runs on the guard already held: calling kv_set here would take the guard a second time.
  auto done = guard->conn().execute(kKvSetSql, key, value);
  if (!done) return fail(std::move(done.error()));
  return true;
}

Status kv_delete(std::string_view key) {
  return guarded_execute("DELETE FROM kv WHERE key = ?1", key);
}

}  // namespace tw::db
