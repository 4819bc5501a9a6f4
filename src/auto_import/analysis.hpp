#pragma once
// One candidate course file: its text, fingerprint, syllabus score, course code and title.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/own_files.hpp"

namespace tw::auto_import {

// A candidate file found by the folder walk (or handed in by the watcher).
struct ScannedFile {
  std::filesystem::path path;
  std::string name;    // file name, lossy UTF-8
  std::string ext;     // "pdf", "docx" or "pptx"
  std::string folder;  // display name of the scanned folder (a label chosen by the caller)
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
};

struct FileAnalysis {
  std::string id;  // 16 hexadecimal digits from the path
  std::filesystem::path path;
  std::string name;
  std::string ext;
  std::string folder;
  std::string text;    // as extracted; empty when nothing was
  std::string sha256;  // of the file's bytes
  std::vector<std::string> copies;  // names of other scanned files with the same content
  std::optional<std::string> code;
  std::optional<std::string> title;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
  std::uint32_t pages = 0;
  float score = 0;
  std::optional<FileIdentity> identity;  // of the file the fingerprint was read from
};

// From this score on a file counts as a syllabus.
inline constexpr float FOUND_SCORE = 0.45f;
inline constexpr std::uint32_t SYLLABUS_MAX_PAGES = 40;

// Whether a score counts as found (a NaN never does).
inline bool is_found_score(float score) { return score >= FOUND_SCORE; }

// Fixed-weight cues of the name and the text, 0 to 1; 0 for documents of more than 40 pages.
float syllabus_score(std::string_view name, std::string_view text, std::uint32_t pages);

// Reads, fingerprints and scores one file; none only when its content cannot be fingerprinted.
// Code and title are detected for files that reach FOUND_SCORE.
std::optional<FileAnalysis> analyse_file(const ScannedFile& file, std::uint32_t page_limit, std::size_t text_limit);

}  // namespace tw::auto_import
