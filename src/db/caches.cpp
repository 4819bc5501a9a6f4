/*
 * Reads and writes three cache tables: artifact_cache, doc_cache and recent_materials_cache.
 * Lookups keep a failure apart from a missing value: the outer Result carries the error, the inner
 * optional the absence. Writes are upserts, run either unconditionally or against a generation the
 * caller took earlier, so that work begun under one database does not land in another. The path
 * and the text of a document are written by separate statements into one doc_cache row and can
 * arrive in either order.
 */
#include "db/caches.hpp"

#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::db {

Result<std::optional<CachedArtifact>> artifact_cache_get(std::string_view kind, std::string_view set_id) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt =
      guard->conn().query("SELECT content, media_path FROM artifact_cache WHERE kind = ?1 AND set_id = ?2", kind, set_id);
  if (!stmt) return fail(std::move(stmt.error()));
  // The step has three outcomes: an error, a true value for a row and a false value for no row.
  // The error must be ruled out before the inner value is read.
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto content = stmt->opt_text(0);
  if (!content) return fail(std::move(content.error()));
  auto media = stmt->opt_text(1);
  if (!media) return fail(std::move(media.error()));
  // Tested only after both columns were read, so a failed read of media_path is reported as an
  // error even when the content is NULL.
  if (!*content) return std::nullopt;
  return CachedArtifact{std::move(**content), std::move(*media)};
}

namespace {
// Shared by all three artifact writers. On conflict the module and the content are overwritten,
// while COALESCE guards the media path: a row holding "a.mp3" that is put again with a NULL path
// gets the new content and still points to "a.mp3". A path can therefore be replaced through this
// statement but not cleared.
constexpr const char* kArtifactPutSql =
    "INSERT INTO artifact_cache (kind, set_id, module_id, content, media_path) VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "  ON CONFLICT(kind, set_id) DO UPDATE SET module_id = excluded.module_id, content = excluded.content,\n"
    "  media_path = COALESCE(excluded.media_path, artifact_cache.media_path)";
}

Status artifact_cache_put(std::string_view kind, std::string_view set_id, std::string_view module_id,
                          std::string_view content, const std::optional<std::string>& media_path) {
  return guarded_execute(kArtifactPutSql, kind, set_id, module_id, content, media_path);
}

Result<bool> artifact_cache_put_if_scope(std::string_view kind, std::string_view set_id, std::string_view module_id,
                                         std::string_view content, const std::optional<std::string>& media_path,
                                         std::uint64_t generation) {
  return guarded_execute_if_scope(generation, kArtifactPutSql, kind, set_id, module_id, content, media_path);
}

void cache_artifact_json(std::string_view kind, std::string_view set_id, std::string_view module_id,
                         const nlohmann::json& value, std::optional<std::uint64_t> generation) {
  // Serialized before the guard is taken, so a large value does not lengthen the time the database
  // is held.
  std::string content = wire_json(value);
  auto guard = db_guard();
  if (!guard) return;
  // The generation only moves under the guard's lock, so it cannot change between this check and the write.
  if (generation && scope_generation() != *generation) return;
  (void)guard->conn().execute(kArtifactPutSql, kind, set_id, module_id, content, std::optional<std::string>());
}

Result<std::optional<std::string>> doc_cache_path(std::string_view doc_id) {
  return lookup_text("SELECT local_path FROM doc_cache WHERE doc_id = ?1", doc_id);
}

namespace {
// The conflict branch assigns local_path alone. Adding content_text to it would wipe the text that
// doc_cache_set_content_if_scope stored.
constexpr const char* kDocCacheSetPathSql =
    "INSERT INTO doc_cache (doc_id, local_path) VALUES (?1, ?2)\n"
    "  ON CONFLICT(doc_id) DO UPDATE SET local_path = excluded.local_path";
}

Status doc_cache_set_path(std::string_view doc_id, std::string_view local_path) {
  return guarded_execute(kDocCacheSetPathSql, doc_id, local_path);
}

Result<bool> doc_cache_set_path_if_scope(std::string_view doc_id, std::string_view local_path,
                                         std::uint64_t generation) {
  return guarded_execute_if_scope(generation, kDocCacheSetPathSql, doc_id, local_path);
}

Result<std::optional<std::string>> doc_cache_content(std::string_view doc_id) {
  return lookup_text("SELECT content_text FROM doc_cache WHERE doc_id = ?1", doc_id);
}

// The counterpart of kDocCacheSetPathSql: it creates the row when the text arrives first, and
// otherwise fills in the text beside the recorded path.
Result<bool> doc_cache_set_content_if_scope(std::string_view doc_id, std::string_view text, std::uint64_t generation) {
  return guarded_execute_if_scope(generation,
                                  "INSERT INTO doc_cache (doc_id, content_text) VALUES (?1, ?2)\n"
                                  "  ON CONFLICT(doc_id) DO UPDATE SET content_text = excluded.content_text",
                                  doc_id, text);
}

Result<std::optional<std::string>> recent_materials_payload() {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().query("SELECT payload FROM recent_materials_cache WHERE id = 1");
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  // A NULL payload comes back as an empty optional, the same answer as no row at all.
  return stmt->opt_text(0);
}

// The id is fixed at 1, so a second store conflicts with the first and overwrites it. Payload and
// time change in one statement, which keeps the stamp true for the text beside it.
Result<bool> recent_materials_store_if_scope(std::string_view payload, std::int64_t fetched_at, std::uint64_t generation) {
  return guarded_execute_if_scope(generation,
                                  "INSERT INTO recent_materials_cache (id, payload, fetched_at) VALUES (1, ?1, ?2)\n"
                                  "         ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, fetched_at = excluded.fetched_at",
                                  payload, fetched_at);
}

}  // namespace tw::db
