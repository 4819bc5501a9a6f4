#pragma once
// The folder scan: walks the chosen folders for recent PDF, DOCX and PPTX files, reads the newest on
// four worker threads, folds identical files into one and answers the analyses.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auto_import/analysis.hpp"

namespace tw::auto_import {

inline constexpr std::uint64_t SCAN_ENTRY_LIMIT = 60'000;
inline constexpr unsigned SCAN_MAX_DEPTH = 4;
inline constexpr std::uint64_t SCAN_MIN_BYTES = 1'024;
inline constexpr std::uint64_t SCAN_MAX_BYTES = 52'428'800;
inline constexpr std::size_t SCAN_MAX_FILES = 3'000;
inline constexpr unsigned SCAN_WORKERS = 4;
inline constexpr std::uint32_t SCAN_PAGE_LIMIT = 3;
inline constexpr std::size_t SCAN_TEXT_LIMIT = 6'000;

// The payload of "auto-import-progress": keys phase, done, total, found, in this order.
struct ScanProgress {
  std::string_view phase;  // "walk" or "read"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t found = 0;
};

// Receives the scan's progress; read progress arrives on the worker threads, each worker calling
// its own copy. An empty sink receives nothing.
using ScanProgressSink = std::function<void(const ScanProgress&)>;

struct ScanOutcome {
  std::vector<std::string> denied;  // folders refused for lack of permission, as given
  std::shared_ptr<const std::vector<FileAnalysis>> files;  // newest first
};

// Blocks for the whole scan. Files modified before `since` (milliseconds since 1970) are not taken.
// File-system failures are absorbed; a failure of a worker thread is rethrown after all have ended.
ScanOutcome scan_folders(const ScanProgressSink& progress, const std::vector<std::string>& folders,
                         std::int64_t since);

// The display name of a scanned folder: its last component, lossy UTF-8; empty for a root or "..".
std::string folder_display_name(const std::filesystem::path& folder);

// Keyword-set words of the name's stem that are not generic file words ("scan", "handout", ...).
std::size_t meaningful_name_words(std::string_view name);

// Test seam: an error number to report instead of opening `folder` (0 opens it). Tests run as root,
// where permissions refuse nothing.
using FolderOpenFault = int (*)(const std::filesystem::path& folder);
void set_folder_open_fault(FolderOpenFault fault);

}  // namespace tw::auto_import
