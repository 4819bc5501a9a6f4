#pragma once
// One item of the user's library made available offline: its JSON in the artifact cache and, for
// podcasts and videos, its media file in the files folder. Jobs look into the cache first, so a second
// run fetches only what is missing.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::documents {

// The artifact families with media jobs, in the order the library lists them.
struct LibraryArtifactKind {
  std::string_view member;         // the library listing's member
  std::string_view kind;           // the artifact cache's kind
  std::string_view segment;        // the family's segment of the service path
  std::optional<std::string_view> media_pointer;  // JSON Pointer to the media address in the artifact
  std::string_view ext;            // the media file's extension
};

inline constexpr std::array<LibraryArtifactKind, 5> kLibraryArtifactKinds{{
    {"quizzes", "quiz", "quizzes", std::nullopt, ""},
    {"flashcards", "flashcards", "flashcards", std::nullopt, ""},
    {"podcasts", "podcast", "podcasts", "/audioUrl", "mp3"},
    {"videos", "video", "videos", "/videoUrl", "mp4"},
    {"animVideos", "animvideo", "animvideos", "/timeline/audioUrl", "mp3"},
}};

struct ArtifactMedia {
  std::string set_id, module_id;
  const LibraryArtifactKind* family = nullptr;
};
struct Reference {
  std::string id, module_id, kind;
};
struct MaterialNotes {
  std::string material_id, mode;
};
struct DocumentFile {
  std::string document_id;
};
struct ModuleAssignments {
  std::string module_id;
};

using LibraryJob = std::variant<ArtifactMedia, Reference, MaterialNotes, DocumentFile, ModuleAssignments>;

// The jobs of a GET /library answer, in the listing's order (see library_jobs.cpp).
std::vector<LibraryJob> library_jobs_of(const nlohmann::json& listing);

// Carries one job out; failures are handled inside (a stopped job, an artifact without media). Every
// local write is skipped once the database open at `generation` (db::scope_generation) was replaced.
void run_library_job(LibraryJob job, std::uint64_t generation);

// "art_SETID.EXT", or none for a set id that cannot name a file in one folder (/, \, :, NUL).
std::optional<std::string> media_file_name(std::string_view set_id, std::string_view ext);

// The value at an RFC 6901 pointer, or null when it leads nowhere.
const nlohmann::json* resolve_pointer(const nlohmann::json& value, std::string_view pointer);

}  // namespace tw::documents
