/*
 * Finds or downloads a document's preview and answers with its kind, MIME type and local path. The
 * previews folder is the only record: a preview counts as cached when a file with the id and a
 * known extension exists. On a miss the service is asked for a kind and a url, then the download
 * runs under a lock, after a second look in the folder.
 */
#include "api/downloads/previews.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "api/downloads/document_cache.hpp"
#include "api/downloads/download_file.hpp"
#include "api/downloads/download_locks.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "platform/os_error.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPreviewRequestSeconds = 120;
constexpr auto kPreviewDownloadTimeout = std::chrono::seconds(600);

struct PreviewFormat {
  std::string_view ext, kind, mime;
};

// In the order the cache is searched.
constexpr PreviewFormat kPreviewFormats[] = {
    {"pdf", "pdf", "application/pdf"}, {"png", "image", "image/png"}, {"jpg", "image", "image/jpeg"},
    {"webp", "image", "image/webp"},   {"gif", "image", "image/gif"},
};

bool is_digits(std::string_view id) {
  // Emptiness is tested apart, since all_of is true for an empty range.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

nlohmann::json preview_answer(std::string_view kind, std::string_view mime, const fs::path& path) {
  return {{"kind", kind}, {"mime", mime}, {"path", utf8_lossy(path.string())}};
}

std::optional<nlohmann::json> cached_preview(const fs::path& dir, std::string_view doc_id) {
  // The first match wins, so with both 42.pdf and 42.png there the pdf is answered.
  for (const auto& format : kPreviewFormats) {
    auto path = dir / (std::string(doc_id) + "." + std::string(format.ext));
    if (path_exists(path.string())) return preview_answer(format.kind, format.mime, path);
  }
  return std::nullopt;
}

std::string member_text(const nlohmann::json& answer, const char* key, std::string fallback) {
  // On a const value nlohmann's operator[] needs the key to exist and get needs a string, so the
  // checks come first; a member of another type gives the fallback too.
  if (answer.is_object() && answer.contains(key) && answer[key].is_string()) return answer[key].get<std::string>();
  return fallback;
}

// Each result is an extension in kPreviewFormats, or cached_preview would not find the file next
// time. "image" with "image/jpeg" gives jpg; an unlisted image type or another kind gives png.
std::string_view extension_for_preview(std::string_view kind, std::string_view mime) {
  if (kind == "pdf") return "pdf";
  if (kind == "image")
    for (const auto& format : kPreviewFormats)
      if (format.kind == "image" && format.mime == mime) return format.ext;
  return "png";
}

}  // namespace

Result<nlohmann::json> fetch_document_preview(std::string_view doc_id) {
  // The id becomes a file name below; digits alone keep separators and dots out of it.
  if (!is_digits(doc_id)) return fail("invalid document id");
  auto files = files_dir();
  if (!files) return fail(std::move(files.error()));
  fs::path dir = *files / "previews";
  if (auto cached = cached_preview(dir, doc_id)) return std::move(*cached);

  auto answer = net::api_request_json_timed("GET", "/documents/" + percent_encode(doc_id) + "/preview", nullptr,
                                            kPreviewRequestSeconds);
  if (!answer) return fail(std::move(answer.error()));
  std::string kind = member_text(*answer, "kind", "none");
  std::string url = member_text(*answer, "url", "");
  // No preview is an ordinary answer; nothing is stored for it, so the next call asks the service
  // again.
  if (kind == "none" || url.empty()) return nlohmann::json{{"kind", "none"}};
  std::string mime = member_text(*answer, "mime", kind == "pdf" ? "application/pdf" : "image/png");
  auto target = dir / (std::string(doc_id) + "." + std::string(extension_for_preview(kind, mime)));

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // Downloads of one document share a temporary name whatever their extension: the second call waits
  // for the first and finds its file.
  auto lock = document_download_lock(temporary_path_for(target).string());
  std::lock_guard held(*lock);
  if (auto cached = cached_preview(dir, doc_id)) return std::move(*cached);
  auto reply = fetch_storage(url, kPreviewDownloadTimeout);
  if (!reply) return fail(std::move(reply.error()));
  // The prefix keeps these progress events apart from those of the document's own download, whose
  // key is the bare id.
  if (auto done = download_to_file(*reply, target, "preview:" + std::string(doc_id)); !done)
    return fail(std::move(done.error()));
  return preview_answer(kind, mime, target);
}

}  // namespace tw::downloads
