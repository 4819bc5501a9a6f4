#pragma once
// Page previews: JPEG pictures of pages 640 pixels wide, kept under `pdf-previews` in the application
// data folder, one folder per document version ("<key>-<size>-<mtime>"), at most 16 folders.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw::viewer {

inline constexpr std::uint32_t kPreviewWidth = 640;
inline constexpr std::size_t kPreviewFoldersKept = 16;
inline constexpr const char* kPreviewRootName = "pdf-previews";

struct PagePreview {
  std::uint32_t page = 0;
  std::vector<std::uint8_t> jpeg;
};

// Opens the document once and draws the listed pages in order. A page that cannot be drawn, whose
// bitmap is too large or short, or that fails to encode is left out; the other pages stay. Fails only
// when the document cannot be opened.
Result<std::vector<PagePreview>> render_preview_jpegs(RegularFile file, const std::vector<std::uint32_t>& pages);

// The blocking work of pdf_page_previews: cached pages first, in request order, then those drawn now,
// as records of page (u32 LE), length (u32 LE) and the JPEG bytes.
Result<std::vector<std::uint8_t>> page_previews_task(std::string_view path, const std::vector<std::uint32_t>& pages);

// The sub-folders of the cache root (links followed) with their last-modified times, in listing order.
std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> list_preview_dirs(const std::filesystem::path& root);

}  // namespace tw::viewer
