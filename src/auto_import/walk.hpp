#pragma once
// The walk phase of the folder scan: names and metadata only, no file is opened.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auto_import/analysis.hpp"

namespace tw::auto_import {

struct WalkState {
  std::vector<ScannedFile> files;
  std::string folder;                // display name given to each file
  std::uint64_t entries_seen = 0;    // carried from one folder's walk to the next
  std::int64_t since = 0;
};

// Adds the accepted files of `folder` and its subfolders to `state.files`. Answers 0, or the error
// number of opening `folder` itself; failures below it are absorbed.
int walk_folder(WalkState& state, const std::filesystem::path& folder, unsigned depth);

// The lower-cased extension of a name when it is a kind auto-import reads ("pdf", "docx", "pptx").
std::optional<std::string> document_extension(std::string_view name);
// Whether a file's size lies within the bounds auto-import reads (both ends taken).
bool within_scan_size(std::uint64_t size);

// Milliseconds since 1970 of a modification time; 0 for earlier times.
std::int64_t modified_ms_of(const struct timespec& time);

}  // namespace tw::auto_import
