#pragma once
// Offline caches kept apart from the tables a full sync replaces: generated artifacts' JSON replies
// (with an optional media file) and the local copies of documents.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::db {

struct CachedArtifact {
  std::string content;
  std::optional<std::string> media_path;
};

// Absent when no row exists or its content is NULL.
Result<std::optional<CachedArtifact>> artifact_cache_get(std::string_view kind, std::string_view set_id);
// A missing media path keeps the one stored before.
Status artifact_cache_put(std::string_view kind, std::string_view set_id, std::string_view module_id,
                          std::string_view content, const std::optional<std::string>& media_path);

// artifact_cache_put, skipped (answering false) once the database open at `generation` has been replaced.
Result<bool> artifact_cache_put_if_scope(std::string_view kind, std::string_view set_id, std::string_view module_id,
                                         std::string_view content, const std::optional<std::string>& media_path,
                                         std::uint64_t generation);

// Stores a service reply as compact JSON text with no media path (a stored one stays). A failed write is
// dropped. With a `generation` (scope_generation), only while the database open then is still the open
// one: a reply that arrives after a sign-out or a switch of user belongs to the previous user.
void cache_artifact_json(std::string_view kind, std::string_view set_id, std::string_view module_id,
                         const nlohmann::json& value, std::optional<std::uint64_t> generation = std::nullopt);

Result<std::optional<std::string>> doc_cache_path(std::string_view doc_id);
// Changes only the path; cached text in the same row stays.
Status doc_cache_set_path(std::string_view doc_id, std::string_view local_path);
// The same, skipped (answering false) once the database open at `generation` has been replaced: a copy
// fetched for one user is never recorded in the next user's database.
Result<bool> doc_cache_set_path_if_scope(std::string_view doc_id, std::string_view local_path,
                                         std::uint64_t generation);

// The document's stored content text; absent without a row or while only its file was recorded.
Result<std::optional<std::string>> doc_cache_content(std::string_view doc_id);
// Stores the content text (the row's file path stays), skipped (answering false) once the database
// open at `generation` has been replaced.
Result<bool> doc_cache_set_content_if_scope(std::string_view doc_id, std::string_view text, std::uint64_t generation);

// The one stored first page of recent materials (its JSON text), absent when none was stored.
Result<std::optional<std::string>> recent_materials_payload();
// Replaces that page, stamped `fetched_at` (seconds since 1970), skipped (answering false) once the
// database open at `generation` has been replaced.
Result<bool> recent_materials_store_if_scope(std::string_view payload, std::int64_t fetched_at, std::uint64_t generation);

}  // namespace tw::db
