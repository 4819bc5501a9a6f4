#pragma once
// Offline caches kept apart from the tables a full sync replaces: generated artifacts' JSON replies
// (with an optional media file) and the local copies of documents.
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

Result<std::optional<std::string>> doc_cache_path(std::string_view doc_id);
// Changes only the path; cached text in the same row stays.
Status doc_cache_set_path(std::string_view doc_id, std::string_view local_path);

}  // namespace tw::db
