/*
 * Keeps one local file per figure key and downloads it on first use. A file already there is
 * answered before the url is looked at; otherwise the call takes the figure's lock, looks again,
 * and only then fetches and stores.
 */
#include "api/downloads/figures.hpp"

#include <filesystem>
#include <mutex>

#include "api/downloads/document_cache.hpp"
#include "api/downloads/download_file.hpp"
#include "api/downloads/download_locks.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "platform/os_error.hpp"

namespace tw::downloads {

namespace fs = std::filesystem;

Result<std::string> cache_figure(std::string_view key, std::string_view url) {
  auto files = files_dir();
  if (!files) return fail(std::move(files.error()));
  fs::path dir = *files / "figures";
  // The hash turns any key into 64 hex digits, so slashes or dots in the key cannot affect the
  // path.
  fs::path target = dir / (hex_lower(sha256(key)) + ".webp");
  std::string path = utf8_lossy(target.string());
  if (path_exists(path)) return path;
  if (url.empty()) return fail("figure not cached (offline)");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  // Two calls for one key would share the temporary file: the second waits and finds the first's.
  auto lock = document_download_lock(target.string());
  // Declared after lock, so it unlocks before the handle that keeps the mutex alive is dropped.
  std::lock_guard held(*lock);
  if (path_exists(path)) return path;
  auto reply = fetch_storage(url, std::chrono::seconds(120), "figure download failed");
  if (!reply) return fail(std::move(reply.error()));
  if (auto done = download_to_file(*reply, target, std::nullopt); !done) return fail(std::move(done.error()));
  return path;
}

}  // namespace tw::downloads
