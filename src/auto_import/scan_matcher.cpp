/*
 * Assigns scanned files to courses and writes the result as JSON. The syllabus text of each course
 * and the word frequencies of the whole scan build one matcher, which then ranks the files that
 * pass the filters. The matches point into the caller's file list, so that list must stay alive
 * and unmoved until the JSON has been written.
 */
#include "auto_import/scan_matcher.hpp"

#include <unordered_set>

#include "auto_import/extract.hpp"
#include "auto_import/found_list.hpp"
#include "auto_import/last_scan.hpp"
#include "auto_import/stored_value.hpp"
#include "auto_import/words.hpp"
#include "core/json_or_null.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

// Reads the syllabus from disk again under its own page and text limits, which are larger than the
// scan's. No syllabus id, an id absent from this scan and a failed extraction all answer none, so
// the course is still matched, just without that text.
std::optional<std::string> syllabus_text_of(const CourseIn& course, const std::vector<FileAnalysis>& files) {
  if (!course.syllabus_id) return std::nullopt;
  const FileAnalysis* file = scanned_file_by_id(files, *course.syllabus_id);
  if (!file) return std::nullopt;
  auto extracted = extract_text(file->path, file->ext, SYLLABUS_TEXT_PAGES, SYLLABUS_TEXT_LIMIT);
  if (!extracted) return std::nullopt;
  return std::move(extracted->text);
}

}  // namespace

std::string file_name_text(const FileAnalysis& file) {
  std::string text = file.name;
  for (const auto& copy : file.copies) text += ' ' + copy;
  return text;
}

std::vector<FileMatch> match_scanned_files(const std::vector<CourseIn>& courses, const std::vector<std::string>& exclude,
                                           const std::vector<FileAnalysis>& files) {
  const std::unordered_set<std::string> excluded(exclude.begin(), exclude.end());
  const auto uploaded = uploaded_set_load();

  std::vector<std::optional<std::string>> syllabus_texts;
  // One entry per course, even when empty, keeps this list's indexes in step with `courses`.
  for (const auto& course : courses) syllabus_texts.push_back(syllabus_text_of(course, files));

  DocFrequencies frequencies;
  // Files that are filtered out below still count here, so excluding a file does not shift the
  // word weights of the others.
  for (const auto& file : files) {
    KeywordSet words = keyword_set(file_name_text(file));
    words.merge(keyword_set(file.text));
    add_document_words(frequencies, words);
  }
  const CourseMatcher matcher = build_course_matcher(courses, syllabus_texts, idf_table(frequencies));

  std::vector<FileMatch> out;
  for (const auto& file : files) {
    if (excluded.contains(file.id) || is_found_score(file.score) || uploaded.contains(file.sha256)) continue;
    auto match = rank_courses(matcher, file_name_text(file), file.text);
    if (!match) continue;
    // A PDF of 149 pages keeps its module and confidence; at 150 it counts as a textbook, loses
    // the module and drops to unsure, while its course stays.
    const bool textbook = file.ext == "pdf" && file.pages >= TEXTBOOK_MIN_PAGES;
    FileMatch m{&file, courses[match->course_index].key, match->module_index, match->confidence, textbook};
    if (textbook) {
      m.moduleIndex.reset();
      m.confidence = MatchConfidence::unsure;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string_view confidence_text(MatchConfidence confidence) {
  switch (confidence) {
    case MatchConfidence::sure: return "sure";
    case MatchConfidence::likely: return "likely";
    // Leaving the switch here lets the final return also cover a value outside the enumeration.
    case MatchConfidence::unsure: break;
  }
  return "unsure";
}

std::string file_matches_json(const std::vector<FileMatch>& matches) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& m : matches) {
    nlohmann::ordered_json o;
    o["id"] = m.file->id;
    o["name"] = m.file->name;
    o["folder"] = m.file->folder;
    o["ext"] = m.file->ext;
    o["size"] = m.file->size;
    o["pages"] = m.file->pages;
    o["modifiedMs"] = m.file->modified_ms;
    o["courseKey"] = m.courseKey;
    o["moduleIndex"] = ordered_json_or_null(m.moduleIndex);
    o["confidence"] = confidence_text(m.confidence);
    o["textbook"] = m.textbook;
    list.push_back(std::move(o));
  }
  return compact_json(list);
}

}  // namespace tw::auto_import
