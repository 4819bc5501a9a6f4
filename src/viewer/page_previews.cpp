/*
 * Answers preview requests from JPEG files on disk and draws only the pages that have no file yet.
 * The task resolves the path, names a folder after the path, size and modification time, tries
 * that folder for each page, and then passes the open file with the missing page numbers to the
 * renderer. A changed size or time leads to another folder name, and the folders under the old
 * names go when the new one is made. Drawn pages are answered from memory, so a failed store costs
 * only a redraw next time.
 */
#include "viewer/page_previews.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/app_data_paths.hpp"
#include "core/encoding.hpp"
#include "core/globals.hpp"
#include "core/os_error.hpp"
#include "core/own_files.hpp"
#include "core/unicode.hpp"
#include "core/write_all.hpp"
#include "core/whole_file.hpp"
#include "viewer/jpeg_encode.hpp"
#include "viewer/pdfium_document.hpp"

namespace tw::viewer {
namespace fs = std::filesystem;
namespace {

// JPEG keeps each side in a 16-bit field, so a larger picture has no valid header.
constexpr std::uint32_t kMaxPreviewSide = 65535;

// Keeps two draws of one page in this process from sharing a temporary file.
std::atomic<std::uint64_t> preview_temp_count{0};

// "<first 8 bytes of the path's SHA-256 in hex>-<size>-<mtime seconds>".
std::string document_folder_name(const fs::path& resolved, const struct stat& info) {
  // Eight bytes give 16 hex digits, which hold no dash; remove_earlier_versions relies on that
  // when it cuts the name at its first dash.
  const auto digest = sha256(utf8_lossy(resolved.native()));
  const std::int64_t seconds = info.st_mtim.tv_sec < 0 ? 0 : info.st_mtim.tv_sec;
  return fmt::format("{}-{}-{}", hex_lower(std::span(digest).first(8)), static_cast<std::uint64_t>(info.st_size), seconds);
}

std::optional<std::vector<std::uint8_t>> read_page_file(const fs::path& file) {
  // A missing, unreadable or oversized file all come back as nullopt, which the caller treats as a
  // page still to be drawn.
  auto bytes = read_whole_file<std::vector<std::uint8_t>>(file, kMaxOneReplyFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A folder goes with its contents; a link is removed itself (remove_all never follows one), so
// nothing outside the cache is deleted through it.
void remove_preview_entry(const fs::path& entry) {
  std::error_code ec;
  fs::remove_all(entry, ec);
}

// Every folder of the root (or link to one) whose name starts with "<key>-".
void remove_earlier_versions(const fs::path& root, std::string_view folder_name) {
  // For "<key>-500-1700000000" this gives "<key>-", the dash included so that only the whole key
  // matches. The name must hold a dash: without one, npos + 1 is 0 and the empty prefix would
  // match every folder.
  const std::string prefix(folder_name.substr(0, folder_name.find('-') + 1));
  std::error_code ec;
  // Removal waits until the walk is over, because it is unspecified whether a directory iterator
  // notices entries that vanish under it.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one entry that cannot be examined from ending the loop through
    // ec.
    std::error_code kind_error;
    if (utf8_lossy(it->path().filename().native()).starts_with(prefix) && fs::is_directory(it->path(), kind_error))
      doomed.push_back(it->path());
  }
  for (const auto& entry : doomed) remove_preview_entry(entry);
}

// Keeps the newest kPreviewFoldersKept folders; equal times keep their listing order.
void prune_preview_dirs(const fs::path& root) {
  auto folders = list_preview_dirs(root);
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The list runs from newest to oldest, so with 18 folders the entries at 16 and 17 are removed;
  // with 16 or fewer the loop does nothing.
  for (std::size_t i = kPreviewFoldersKept; i < folders.size(); ++i) remove_preview_entry(folders[i].second);
}

// Creates the document folder when it is not one yet, removing the document's earlier versions and
// pruning the cache first and after.
Status prepare_document_folder(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  // This has to come before the folder is created, since the new name starts with the same key and
  // would be removed too.
  remove_earlier_versions(root, folder.filename().native());
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  prune_preview_dirs(root);
  return {};
}

// Writes the page file through a temporary file in the same folder; every failure is dropped and
// leaves no temporary file behind.
void store_page_file(const fs::path& folder, const PagePreview& preview) {
  // The process id keeps two processes apart. The ".part" ending keeps an unfinished file from
  // being taken for a page, as lookups ask for "<page>.jpg".
  const auto temporary = folder / fmt::format("{}.jpg.{}.{}.part", preview.page, ::getpid(), preview_temp_count.fetch_add(1));
  auto file = create_temporary_file(temporary);
  if (!file) return;
  const std::string_view bytes(reinterpret_cast<const char*>(preview.jpeg.data()), preview.jpeg.size());
  const bool written = write_all(file->get(), bytes).has_value();
  *file = FileHandle();
  std::error_code ec;
  // A rename inside one folder replaces the target in one step, so a reader finds the old file,
  // the new one or none, but not half of one.
  if (written) fs::rename(temporary, folder / fmt::format("{}.jpg", preview.page), ec);
  if (!written || ec) fs::remove(temporary, ec);
}

void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The lowest byte goes first: 640 is 0x280 and becomes 80 02 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Records follow each other without a count or padding, so a reader steps by the length field.
// Page 3 with a 5-byte picture takes 13 bytes: 4 for the page, 4 for the length, 5 for the data.
std::vector<std::uint8_t> preview_records(const std::vector<PagePreview>& previews) {
  std::vector<std::uint8_t> body;
  for (const auto& preview : previews) {
    put_u32_le(body, preview.page);
    put_u32_le(body, static_cast<std::uint32_t>(preview.jpeg.size()));
    body.insert(body.end(), preview.jpeg.begin(), preview.jpeg.end());
  }
  return body;
}

}  // namespace

std::vector<std::pair<fs::file_time_type, fs::path>> list_preview_dirs(const fs::path& root) {
  std::vector<std::pair<fs::file_time_type, fs::path>> folders;
  std::error_code ec;
  // A root that does not exist yet sets ec at once, and the list stays empty.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_error;
    if (!fs::is_directory(it->path(), entry_error)) continue;
    const auto time = fs::last_write_time(it->path(), entry_error);
    if (entry_error) continue;
    folders.emplace_back(time, it->path());
  }
  return folders;
}

Result<std::vector<PagePreview>> render_preview_jpegs(RegularFile file, const std::vector<std::uint32_t>& pages) {
  auto document = pdfium_open_document(std::move(file));
  if (!document) return fail(std::move(document.error()));
  std::vector<PagePreview> previews;
  for (const std::uint32_t page : pages) {
    auto bitmap = pdfium_render_page(**document, page, kPreviewWidth);
    // The last test catches a bitmap whose pixels were not copied out, which has a size but no
    // bytes. Starting the product with size_t matters: 65535 * 4 * 65535 does not fit in 32 bits.
    if (!bitmap || bitmap->width > kMaxPreviewSide || bitmap->height > kMaxPreviewSide ||
        bitmap->pixels.size() < std::size_t{bitmap->width} * 4 * bitmap->height)
      continue;
    auto jpeg = encode_preview_jpeg(bitmap->pixels, bitmap->width, bitmap->height);
    if (!jpeg) continue;
    previews.push_back({page, std::move(*jpeg)});
  }
  return previews;
}

Result<std::vector<std::uint8_t>> page_previews_task(std::string_view path, const std::vector<std::uint32_t>& pages) {
  auto found = resolve_in_app_data(path);
  if (!found) return fail(std::move(found.error()));
  const auto data_dir = app_data_dir();
  if (!data_dir) return fail("app data dir unavailable");
  const fs::path root = *data_dir / kPreviewRootName;
  // Different spellings of a path that resolve to one canonical path share a folder.
  const fs::path folder = root / document_folder_name(found->place.canonical, found->file.info);

  std::vector<PagePreview> answered;
  std::vector<std::uint32_t> missing;
  // Repeated page numbers are not merged: a page listed twice is looked up, and if need be drawn,
  // twice.
  for (const std::uint32_t page : pages) {
    if (auto cached = read_page_file(folder / fmt::format("{}.jpg", page)))
      answered.push_back({page, std::move(*cached)});
    else
      missing.push_back(page);
  }
  if (!missing.empty()) {
    // store_page_file does not create the folder, so it must exist by now. A failure here ends the
    // whole request, even if some pages were already read from files.
    auto prepared = prepare_document_folder(root, folder);
    if (!prepared) return fail(std::move(prepared.error()));
    // A document that cannot be opened is not an error at this point: the reply then holds just
    // the pages read from files.
    if (auto drawn = render_preview_jpegs(std::move(found->file), missing))
      for (auto& preview : *drawn) {
        // Storing comes before the move below, which takes the JPEG bytes out of the preview.
        store_page_file(folder, preview);
        answered.push_back(std::move(preview));
      }
    std::error_code ec;
    // Pruning sorts by this time, so it is set explicitly after drawing. Requests answered wholly
    // from files skip this block and leave the time as it was.
    fs::last_write_time(folder, fs::file_time_type::clock::now(), ec);
  }
  return preview_records(answered);
}

}  // namespace tw::viewer
