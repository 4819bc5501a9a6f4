/*
 * Keeps textbooks as a PDF with a small JSON side file that records the entity tag and size it was
 * fetched with. cache_textbook downloads under a lock per PDF path and writes the side file last,
 * so the presence of both marks a completed download. textbook_cached later compares the pair with
 * a fresh probe and deletes a copy that no longer matches.
 */
#include "api/downloads/textbook_cache.hpp"

#include <mutex>
#include <span>

#include "api/downloads/document_cache.hpp"
#include "api/downloads/download_file.hpp"
#include "api/downloads/download_locks.hpp"
#include "api/downloads/shared_download.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "core/whole_file.hpp"
#include "json/json.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;

struct SideFile {
  std::string etag;
  std::uint64_t size = 0;
};

// Written compactly, "etag" before "size", as readers of older copies expect.
std::string side_file_text(const SideFile& side) {
  // dump() escapes the quotes that belong to an entity tag: the tag "abc" with size 1000 becomes
  // {"etag":"\"abc\"","size":1000}. It throws on ill-formed UTF-8, which cannot occur here because
  // probe_range keeps only visible ASCII.
  return R"({"etag":)" + nlohmann::json(side.etag).dump() + R"(,"size":)" + std::to_string(side.size) + "}";
}

// Any defect, from an unreadable file to a field of the wrong type, gives none, and
// textbook_cached then reports the book as not cached.
std::optional<SideFile> read_side_file(const fs::path& path) {
  auto text = read_whole_file<std::string>(path, kMaxDataFileBytes);
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto etag = value->find("etag");
  auto size = value->find("size");
  if (etag == value->end() || !etag->is_string()) return std::nullopt;
  // A negative size is refused because the conversion to unsigned would turn it into a huge
  // number; a fraction such as 12.0 is not an integer and fails too.
  if (size == value->end() || !size->is_number_integer() || (!size->is_number_unsigned() && size->get<std::int64_t>() < 0))
    return std::nullopt;
  return SideFile{etag->get<std::string>(), size->get<std::uint64_t>()};
}

Result<std::uint64_t> size_on_disk(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  return size;
}

// The sizes on disk, in the side file and from the probe must all agree. Tags decide only when
// both are known, so a server that sends none is judged by size alone.
bool is_current(const fs::path& pdf, const SideFile& side, const ProbedSize& probe) {
  auto size = size_on_disk(pdf);
  return size && *size == probe.total && side.size == probe.total &&
         (side.etag.empty() || probe.etag.empty() || side.etag == probe.etag);
}

}  // namespace

Result<TextbookPaths> textbook_cache_paths(std::string_view url) {
  auto files = files_dir();
  if (!files) return fail(std::move(files.error()));
  auto digest = sha256(inflight_key(url));
  // 12 digest bytes give a 24-character name. Hashing inflight_key makes links that differ only in
  // their query share the files, just as they share a registry entry.
  std::string name = hex_lower(std::span<const unsigned char>(digest.data(), 12));
  fs::path dir = *files / "textbooks";
  return TextbookPaths{dir / (name + ".pdf"), dir / (name + ".json")};
}

Result<std::string> cache_textbook(std::string_view course_id, std::string_view url) {
  auto paths = textbook_cache_paths(url);
  if (!paths) return fail(std::move(paths.error()));
  std::string pdf = utf8_lossy(paths->pdf.string());
  auto lock = document_download_lock(paths->pdf.string());
  std::lock_guard held(*lock);
  // Checked under the lock, so a second caller that waited for the first finds its files and
  // downloads nothing. A PDF without its side file is fetched again.
  if (path_exists(paths->pdf.string()) && path_exists(paths->side.string())) return pdf;
  std::error_code ec;
  fs::create_directories(paths->pdf.parent_path(), ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  auto probe = probe_range(url);
  if (!probe) return fail(std::move(probe.error()));
  if (!*probe) return fail("the textbook link was refused");
  auto done = download_shared_file(url, paths->pdf, (*probe)->total, "textbook:" + std::string(course_id), (*probe)->etag);
  if (!done) return fail(std::move(done.error()));
  auto size = size_on_disk(paths->pdf);
  if (!size) return fail(std::move(size.error()));
  if (auto written = platform::replace_file(paths->side, side_file_text(SideFile{(*probe)->etag, *size})); !written)
    return fail(std::move(written.error()));
  return pdf;
}

Result<std::optional<std::string>> textbook_cached(std::string_view url) {
  auto paths = textbook_cache_paths(url);
  if (!paths) return fail(std::move(paths.error()));
  auto side = read_side_file(paths->side);
  if (!side || !path_exists(paths->pdf.string())) return std::nullopt;
  std::string pdf = utf8_lossy(paths->pdf.string());
  auto probe = probe_range(url);
  if (!probe || !*probe) return pdf;  // offline or refused: the copy is trusted as it is
  if (is_current(paths->pdf, *side, **probe)) return pdf;
  std::error_code ec;
  fs::remove(paths->pdf, ec);
  fs::remove(paths->side, ec);
  // The record may still name the PDF just removed; without it, range readers go to the server
  // until a new download registers.
  inflight_remove(url);
  return std::nullopt;
}

}  // namespace tw::downloads
