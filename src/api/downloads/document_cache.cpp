#include "api/downloads/document_cache.hpp"

#include <filesystem>
#include <optional>

#include "api/downloads/download_file.hpp"
#include "api/downloads/download_locks.hpp"
#include "api/downloads/extension.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::downloads {
namespace {

constexpr auto kDocumentDownloadTimeout = std::chrono::seconds(600);

struct DocumentRow {
  std::optional<std::string> mime;
  std::optional<std::string> filename;
};

// The recorded copy when its file is still there.
Result<std::optional<std::string>> recorded_copy(std::string_view doc_id) {
  auto recorded = db::doc_cache_path(doc_id);
  if (!recorded) return fail(std::move(recorded.error()));
  if (*recorded && path_exists(**recorded)) return *recorded;
  return std::nullopt;
}

// The mirror's mime and file name; both absent without a row. The guard is released on return.
Result<DocumentRow> document_row(std::string_view doc_id) {
  auto guard = db::db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().query("SELECT mime, filename FROM documents WHERE id = ?1", doc_id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto found = stmt->step();
  if (!found) return fail(std::move(found.error()));
  DocumentRow row;
  if (!*found) return row;
  if (auto s = stmt->read(row.mime, row.filename); !s) return fail(std::move(s.error()));
  return row;
}

Result<std::string> download_document(std::string_view doc_id, const DocumentRow& row, std::uint64_t generation) {
  auto answer = net::api_request_json("GET", "/documents/" + percent_encode(doc_id) + "/download-url", nullptr, true);
  if (!answer) return fail(std::move(answer.error()));
  if (!answer->is_object() || !answer->contains("url") || !(*answer)["url"].is_string())
    return fail("no url in download-url response");
  auto reply = fetch_storage((*answer)["url"].get<std::string>(), kDocumentDownloadTimeout);
  if (!reply) return fail(std::move(reply.error()));
  auto ext = extension_for_mime(row.mime.value_or(""), row.filename.value_or(""));
  auto dir = files_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto target = *dir / (std::string(doc_id) + "." + ext);
  if (auto done = download_to_file(*reply, target, std::string(doc_id)); !done) return fail(std::move(done.error()));
  std::string path = utf8_lossy(target.string());
  // A reply that arrives after the user changed is not recorded in the next user's database.
  if (auto recorded = db::doc_cache_set_path_if_scope(doc_id, path, generation); !recorded)
    return fail(std::move(recorded.error()));
  return path;
}

}  // namespace

bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_local_name_safe(std::string_view id) { return id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos; }

Result<std::string> ensure_document_file(std::string_view doc_id) {
  if (!is_local_name_safe(doc_id)) return fail("invalid document id");
  std::uint64_t generation = db::scope_generation();
  // Looked up first without the lock, so a complete copy never waits for a running download, and
  // again under it, so a call that waited finds the copy the other one made.
  auto copy = recorded_copy(doc_id);
  if (!copy) return fail(std::move(copy.error()));
  if (*copy) return std::move(**copy);
  auto lock = document_download_lock("doc:" + std::string(doc_id));
  std::lock_guard held(*lock);
  copy = recorded_copy(doc_id);
  if (!copy) return fail(std::move(copy.error()));
  if (*copy) return std::move(**copy);
  auto row = document_row(doc_id);
  if (!row) return fail(std::move(row.error()));
  return download_document(doc_id, *row, generation);
}

}  // namespace tw::downloads
