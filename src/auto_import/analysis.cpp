/*
 * Turns one scanned file into a FileAnalysis. Text is extracted and the bytes are fingerprinted,
 * then a score is added up from cue phrases in the normalised name and text. That score decides
 * whether a course code and title are looked for, so files below the threshold carry neither. The
 * other fields are copied from the scan record or moved out of the extraction and the fingerprint.
 */
#include "auto_import/analysis.hpp"

#include <algorithm>
#include <array>

#include "auto_import/course_detection.hpp"
#include "auto_import/extract.hpp"
#include "auto_import/fingerprint.hpp"
#include "auto_import/words.hpp"

namespace tw::auto_import {
namespace {

constexpr float kSyllabusNameBase = 0.5f;
constexpr float kCueNameBase = 0.3f;
constexpr float kSyllabusInText = 0.25f;
// Three text cues plus the word "syllabus" give 0.24 + 0.25 = 0.49, enough for FOUND_SCORE without
// help from the name. Six cues give 0.48; from the seventh on the cap of 0.5 applies.
constexpr float kPerTextCue = 0.08f;
constexpr float kMaxTextCues = 0.5f;
constexpr float kMaxScore = 1.0f;

constexpr std::array<std::string_view, 5> SYLLABUS_NAME_CUES = {"course outline", "outline", "course information",
                                                                "course info", "course schedule"};

constexpr std::array<std::string_view, 31> SYLLABUS_TEXT_CUES = {
    "office hours", "grading", "grade distribution", "grading policy", "learning outcomes",
    "learning objectives", "course objectives", "course description", "required text", "required textbook",
    "textbook", "prerequisite", "prerequisites", "attendance", "academic integrity", "academic honesty",
    "academic misconduct", "late work", "late policy", "late submission", "instructor", "course schedule",
    "tentative schedule", "final exam", "midterm", "credit hours", "disability", "accommodations", "week 1",
    "course policies", "teaching assistant",
};

template <std::size_t N>
std::size_t cues_found(std::string_view words, const std::array<std::string_view, N>& cues) {
  // A cue counts once however often it occurs, but overlapping cues each count: "grading policy"
  // also scores "grading".
  return static_cast<std::size_t>(
      std::count_if(cues.begin(), cues.end(), [&](std::string_view cue) { return contains_word(words, cue); }));
}

}  // namespace

float syllabus_score(std::string_view name, std::string_view text, std::uint32_t pages) {
  if (pages > SYLLABUS_MAX_PAGES) return 0;
  const std::string name_words = normalize_words(name);
  const std::string text_words = normalize_words(text);
  float score = 0;
  // A substring search, so "syllabus" also counts when it is joined to other letters.
  if (name_words.find("syllabus") != std::string::npos)
    score = kSyllabusNameBase;
  else if (cues_found(name_words, SYLLABUS_NAME_CUES) > 0)
    score = kCueNameBase;
  if (contains_word(text_words, "syllabus")) score += kSyllabusInText;
  score += std::min(static_cast<float>(cues_found(text_words, SYLLABUS_TEXT_CUES)) * kPerTextCue, kMaxTextCues);
  return std::min(score, kMaxScore);
}

std::optional<FileAnalysis> analyse_file(const ScannedFile& file, std::uint32_t page_limit, std::size_t text_limit) {
  // A failed extraction is treated as empty text with no pages, so the file can still be found by
  // its name alone.
  auto extracted = extract_text(file.path, file.ext, page_limit, text_limit).value_or(ExtractedText{});
  auto digest = fingerprint_file(file.path);
  if (!digest) return std::nullopt;
  FileAnalysis analysis;
  analysis.score = syllabus_score(file.name, extracted.text, extracted.pages);
  if (is_found_score(analysis.score)) {
    analysis.code = detect_course_code(file.name, extracted.text);
    analysis.title = detect_course_title(extracted.text, analysis.code);
  }
  analysis.id = file_id(file.path);
  analysis.path = file.path;
  analysis.name = file.name;
  analysis.ext = file.ext;
  analysis.folder = file.folder;
  // Moved only now, because the scoring and detection above still read the text.
  analysis.text = std::move(extracted.text);
  analysis.sha256 = std::move(digest->sha256);
  analysis.identity = digest->identity;
  analysis.size = file.size;
  analysis.modified_ms = file.modified_ms;
  analysis.pages = extracted.pages;
  return analysis;
}

}  // namespace tw::auto_import
