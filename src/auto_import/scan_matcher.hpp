#pragma once
// The files of a scan matched to the courses the interface describes: word weights from the scanned
// files themselves, each course's syllabus text, then one decision per remaining file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auto_import/analysis.hpp"
#include "auto_import/course_in.hpp"
#include "auto_import/course_matcher.hpp"

namespace tw::auto_import {

inline constexpr std::uint32_t TEXTBOOK_MIN_PAGES = 150;
inline constexpr std::uint32_t SYLLABUS_TEXT_PAGES = 60;
inline constexpr std::size_t SYLLABUS_TEXT_LIMIT = 150'000;

struct FileMatch {
  const FileAnalysis* file = nullptr;  // into the scan's list
  std::string courseKey;
  std::optional<std::size_t> moduleIndex;
  MatchConfidence confidence = MatchConfidence::unsure;
  bool textbook = false;
};

// The file name, then each merged copy's name, separated by single spaces.
std::string file_name_text(const FileAnalysis& file);

// In scan order; leaves out excluded ids, syllabi, uploaded files and files that match no course.
std::vector<FileMatch> match_scanned_files(const std::vector<CourseIn>& courses, const std::vector<std::string>& exclude,
                                           const std::vector<FileAnalysis>& files);

// The reply: keys id, name, folder, ext, size, pages, modifiedMs, courseKey, moduleIndex,
// confidence, textbook.
std::string file_matches_json(const std::vector<FileMatch>& matches);

std::string_view confidence_text(MatchConfidence confidence);

}  // namespace tw::auto_import
