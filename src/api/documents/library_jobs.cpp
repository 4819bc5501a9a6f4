/*
 * Makes a user's library available offline, one job at a time. library_jobs_of turns the listing
 * into typed jobs, and run_library_job picks the `run` overload for the type. An overload
 * typically checks the artifact cache, fetches the JSON from the service and stores it with the
 * generation it was given, so that a database opened in the meantime is not written to. Failures
 * end a job quietly, and since nothing was stored, a later run tries again.
 */
#include "api/documents/library_jobs.hpp"

#include <filesystem>

#include "api/downloads/document_cache.hpp"
#include "api/downloads/download_file.hpp"
#include "api/downloads/previews.hpp"
#include "api/kit/reference_path.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/wire_json.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::documents {
namespace {

constexpr auto kMediaTimeout = std::chrono::seconds(600);

// The elements of `listing[member]` that are objects whose `keys` are all texts, as those texts.
std::vector<std::vector<std::string>> texts_of(const nlohmann::json& listing, std::string_view member,
                                               std::initializer_list<const char*> keys) {
  // The texts come out in the order of `keys`, which lets callers take them by position.
  std::vector<std::vector<std::string>> out;
  auto list = listing.find(member);
  if (list == listing.end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    std::vector<std::string> texts;
    for (const char* key : keys) {
      auto it = element.find(key);
      if (it == element.end() || !it->is_string()) break;
      texts.push_back(it->get<std::string>());
    }
    // An element that lacks a key stopped the inner loop early and is dropped here: {"id": "q1"}
    // gives one text where `id` and `moduleId` need two.
    if (texts.size() == keys.size()) out.push_back(std::move(texts));
  }
  return out;
}

Result<nlohmann::json> get_json(const std::string& path) { return net::api_request_json("GET", path, nullptr, true); }

// A failed lookup counts as not cached, so the job fetches the item again.
bool cached(std::string_view kind, std::string_view set_id) {
  auto row = db::artifact_cache_get(kind, set_id);
  return row && *row;
}

bool scope_moved(std::uint64_t generation) { return db::scope_generation() != generation; }

// The media file, downloaded unless something already lies under its name; none on any failure.
std::optional<std::string> fetch_media(const std::string& url, std::string_view set_id, std::string_view ext,
                                       std::uint64_t generation) {
  auto name = media_file_name(set_id, ext);
  auto dir = downloads::files_dir();
  if (!name || !dir || scope_moved(generation)) return std::nullopt;
  const auto path = *dir / *name;
  std::error_code ec;
  // The error_code overload does not throw; a failed check reads as absent and leads to a
  // download.
  if (std::filesystem::exists(path, ec)) return path.string();
  auto reply = downloads::fetch_storage(url, kMediaTimeout);
  if (!reply || !downloads::download_to_file(*reply, path, std::nullopt)) return std::nullopt;
  return path.string();
}

void run(const ArtifactMedia& job, std::uint64_t generation) {
  const auto& family = *job.family;
  auto row = db::artifact_cache_get(family.kind, job.set_id);
  // A cached row is enough for a family without media. For a podcast or video it must also have a
  // media path; otherwise the JSON is fetched again to get the address and retry the file.
  if (row && *row && (!family.media_pointer || (*row)->media_path)) return;
  auto answer = get_json("/modules/" + percent_encode(job.module_id) + "/" + std::string(family.segment) + "/" +
                         percent_encode(job.set_id));
  if (!answer) return;
  std::optional<std::string> media;
  if (family.media_pointer) {
    // When the address is missing or the download fails, `media` stays empty and the JSON is
    // stored all the same. The check at the top then lets the next run retry the media.
    const auto* url = resolve_pointer(*answer, *family.media_pointer);
    if (url && url->is_string()) media = fetch_media(url->get<std::string>(), job.set_id, family.ext, generation);
  }
  (void)db::artifact_cache_put_if_scope(family.kind, job.set_id, job.module_id, wire_json(*answer), media, generation);
}

void run(const Reference& job, std::uint64_t generation) {
  if (cached("reference", job.id)) return;
  // A kind without a path ends the job before any request.
  auto path = api::reference_kind_path(job.module_id, job.kind);
  if (!path) return;
  auto answer = get_json(*path + "/" + percent_encode(job.id));
  if (!answer) return;
  (void)db::artifact_cache_put_if_scope("reference", job.id, job.module_id, wire_json(*answer), std::nullopt, generation);
}

void run(const MaterialNotes& job, std::uint64_t generation) {
  // Notes are cached per material and mode, so material "m1" in mode "full" has the key "m1:full"
  // and does not hide its notes in another mode.
  const std::string key = job.material_id + ":" + job.mode;
  if (cached("notes", key)) return;
  auto answer = get_json("/materials/" + percent_encode(job.material_id) + "/notes?mode=" + percent_encode(job.mode));
  if (!answer) return;
  (void)db::artifact_cache_put_if_scope("notes", key, job.material_id, wire_json(*answer), std::nullopt, generation);
}

// The generation is not used here; the work is left to ensure_document_file and its outcome is
// dropped.
void run(const DocumentFile& job, std::uint64_t) { (void)downloads::ensure_document_file(job.document_id); }

// The assignment's detail: the stored copy when it parses, else fetched and stored.
std::optional<nlohmann::json> assignment_detail(const std::string& id, const std::string& module_id,
                                                std::uint64_t generation) {
  // A stored copy that does not parse falls through to the request, and the fresh answer is then
  // stored.
  if (auto row = db::artifact_cache_get("assignment", id); row && *row)
    if (auto stored = json::parse((*row)->content)) return std::move(*stored);
  auto answer = get_json("/assignments/" + percent_encode(id));
  if (!answer) return std::nullopt;
  db::cache_artifact_json("assignment", id, module_id, *answer, generation);
  return std::move(*answer);
}

// Goes through both document lists; a missing list counts as empty, and a preview that fails does
// not hold up the next.
void fetch_previews_of(const nlohmann::json& detail) {
  if (!detail.is_object()) return;
  auto assignment = detail.find("assignment");
  if (assignment == detail.end() || !assignment->is_object()) return;
  for (const char* member : {"assignmentDocs", "rubricDocs"})
    for (const auto& doc : texts_of(*assignment, member, {"id"})) (void)downloads::fetch_document_preview(doc[0]);
}

// The list itself is requested on every run, without a look into the cache, so new assignments are
// noticed; only their details may come from stored copies. One failed detail does not stop the
// others.
void run(const ModuleAssignments& job, std::uint64_t generation) {
  auto answer = get_json("/modules/" + percent_encode(job.module_id) + "/assignments");
  if (!answer) return;
  db::cache_artifact_json("assignment_list", job.module_id, job.module_id, *answer, generation);
  if (!answer->is_object()) return;
  for (const auto& assignment : texts_of(*answer, "assignments", {"id"}))
    if (auto detail = assignment_detail(assignment[0], job.module_id, generation)) fetch_previews_of(*detail);
}

}  // namespace

// Jobs follow a fixed order: artifact families, references, notes, assignments, documents.
// Repeated entries are not merged. The family pointer stays valid because it points into a
// constant array with static storage.
std::vector<LibraryJob> library_jobs_of(const nlohmann::json& listing) {
  std::vector<LibraryJob> jobs;
  if (!listing.is_object()) return jobs;
  for (const auto& family : kLibraryArtifactKinds)
    for (auto& t : texts_of(listing, family.member, {"id", "moduleId"}))
      jobs.emplace_back(ArtifactMedia{std::move(t[0]), std::move(t[1]), &family});
  for (auto& t : texts_of(listing, "references", {"id", "moduleId", "kind"}))
    jobs.emplace_back(Reference{std::move(t[0]), std::move(t[1]), std::move(t[2])});
  for (auto& t : texts_of(listing, "materialNotes", {"materialId", "mode"}))
    jobs.emplace_back(MaterialNotes{std::move(t[0]), std::move(t[1])});
  for (auto& t : texts_of(listing, "assignments", {"moduleId"})) jobs.emplace_back(ModuleAssignments{std::move(t[0])});
  for (auto& t : texts_of(listing, "documents", {"id"})) jobs.emplace_back(DocumentFile{std::move(t[0])});
  return jobs;
}

void run_library_job(LibraryJob job, std::uint64_t generation) {
  // Each alternative of LibraryJob needs a matching `run` overload, or this does not compile.
  std::visit([&](const auto& j) { run(j, generation); }, job);
}

std::optional<std::string> media_file_name(std::string_view set_id, std::string_view ext) {
  // The length 4 is spelled out because the last character is NUL, at which a plain literal would
  // be cut off.
  if (set_id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return std::nullopt;
  return "art_" + std::string(set_id) + "." + std::string(ext);
}

// Walks one token per round: "/timeline/audioUrl" first looks up "timeline", then "audioUrl"
// inside it. An empty pointer answers the whole value. The result points into `value`, so it must
// not outlive it.
const nlohmann::json* resolve_pointer(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* at = &value;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    auto end = pointer.find('/');
    std::string token(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    // Going on after each replacement keeps a decoded "~" from being read twice: "~01" becomes
    // "~1", not "/". A "~" followed by anything but 0 or 1 makes the pointer invalid.
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 >= token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return nullptr;
      token.replace(i, 2, token[i + 1] == '0' ? "~" : "/");
    }
    // In an object even "0" is a key; in an array the token must be a plain index, so "01" and "-"
    // lead nowhere. At most 18 digits are allowed, which keeps std::stoull within 64 bits.
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array() && !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
               (token == "0" || token[0] != '0') && token.size() < 19 && std::stoull(token) < at->size()) {
      at = &(*at)[std::stoull(token)];
    } else {
      return nullptr;
    }
  }
  return at;
}

}  // namespace tw::documents
