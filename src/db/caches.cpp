#include "db/caches.hpp"

#include "db/guard.hpp"
#include "db/kv.hpp"

namespace tw::db {

Result<std::optional<CachedArtifact>> artifact_cache_get(std::string_view kind, std::string_view set_id) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt =
      guard->conn().query("SELECT content, media_path FROM artifact_cache WHERE kind = ?1 AND set_id = ?2", kind, set_id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  auto content = stmt->opt_text(0);
  if (!content) return fail(std::move(content.error()));
  auto media = stmt->opt_text(1);
  if (!media) return fail(std::move(media.error()));
  if (!*content) return std::nullopt;
  return CachedArtifact{std::move(**content), std::move(*media)};
}

Status artifact_cache_put(std::string_view kind, std::string_view set_id, std::string_view module_id,
                          std::string_view content, const std::optional<std::string>& media_path) {
  return guarded_execute(
      "INSERT INTO artifact_cache (kind, set_id, module_id, content, media_path) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "  ON CONFLICT(kind, set_id) DO UPDATE SET module_id = excluded.module_id, content = excluded.content,\n"
      "  media_path = COALESCE(excluded.media_path, artifact_cache.media_path)",
      kind, set_id, module_id, content, media_path);
}

Result<std::optional<std::string>> doc_cache_path(std::string_view doc_id) {
  return lookup_text("SELECT local_path FROM doc_cache WHERE doc_id = ?1", doc_id);
}

Status doc_cache_set_path(std::string_view doc_id, std::string_view local_path) {
  return guarded_execute(
      "INSERT INTO doc_cache (doc_id, local_path) VALUES (?1, ?2)\n"
      "  ON CONFLICT(doc_id) DO UPDATE SET local_path = excluded.local_path",
      doc_id, local_path);
}

}  // namespace tw::db
