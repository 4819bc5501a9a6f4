#pragma once
// The check of one changed or opened file: name filters first, then one metadata read, and only a
// file that passes both is read and fingerprinted.
#include <filesystem>
#include <optional>
#include <string>

#include "auto_import/analysis.hpp"

namespace tw::auto_import {

inline constexpr std::uint32_t CANDIDATE_PAGE_LIMIT = 10;
inline constexpr std::size_t CANDIDATE_TEXT_LIMIT = 20'000;

// The analysis of the regular PDF, DOCX or PPTX file at `path` when its name is neither temporary
// nor paperwork and its size lies within the scan's bounds; none otherwise, and never an error.
// Links, folders and FIFOs are never opened. `folder` is carried into the analysis unchanged.
std::optional<FileAnalysis> detect_candidate(const std::filesystem::path& path, const std::string& folder);

}  // namespace tw::auto_import
