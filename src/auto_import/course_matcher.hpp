#pragma once
// Which of the user's courses a detected file belongs to, which module of it, and how sure that is:
// fixed bonuses for hard evidence (code, title, prefix, surname) over an idf-weighted cosine of
// word sets, margins over the runner-up, and a module chooser. All arithmetic is in 32-bit floats
// and every weighted sum runs over words in bytewise order, so no result depends on set order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "auto_import/course_in.hpp"
#include "auto_import/words.hpp"

namespace tw::auto_import {

struct IdfTable {
  std::map<std::string, float, std::less<>> weights;
  float unseen = 0;  // the weight of a word not in `weights`
};

// ln(M / count) per word and ln(M + 1) for unseen words, M = max(N, 1).
IdfTable idf_table(const DocFrequencies& frequencies);

// A word set kept twice: sorted for sums in a fixed order, hashed for membership.
struct WordSet {
  std::vector<std::string> sorted;
  std::unordered_set<std::string> members;

  bool contains(const std::string& word) const { return members.contains(word); }
};

struct CourseMatcher {
  std::vector<std::vector<std::string>> codes;  // per course: [n] or [n, n without spaces]
  std::vector<std::string> titles;              // normalised
  std::vector<std::vector<std::string>> title_words;
  std::vector<std::optional<std::string>> code_prefixes;
  std::vector<std::vector<std::string>> surnames;
  std::vector<WordSet> course_words;
  std::vector<float> course_norms;
  std::vector<std::vector<WordSet>> module_title_words;
  std::vector<std::vector<WordSet>> module_words;
  std::vector<CourseIn> courses;
  IdfTable idf;
};

// `syllabus_texts[i]` is extra text for course i; the list may be shorter than the courses.
CourseMatcher build_course_matcher(std::vector<CourseIn> courses, std::span<const std::optional<std::string>> syllabus_texts,
                                   IdfTable idf);

// What the matcher reads of one file, computed once per file.
struct FileSide {
  std::string name;   // the raw file name
  std::string normalised_name;
  std::string normalised_text;
  WordSet words;      // keyword_set(name) with keyword_set(text)
  std::vector<float> squared_weights;  // aligned with words.sorted
  float norm = 0;     // of `words` under the matcher's weights
};
FileSide file_side(const CourseMatcher& matcher, std::string_view name, std::string_view text);

struct CourseScore {
  float score = 0;  // 0 to 1
  float cosine = 0;
  bool name_hit = false;  // the code or a title word is in the file name
};
CourseScore course_evidence(const CourseMatcher& matcher, std::size_t course, const FileSide& file);

enum class MatchConfidence : std::uint8_t { sure = 0, likely = 1, unsure = 2 };

struct CourseMatch {
  std::size_t course_index = 0;
  std::optional<std::size_t> module_index;
  MatchConfidence confidence = MatchConfidence::unsure;
  bool operator==(const CourseMatch&) const = default;
};

struct ModulePick {
  std::size_t module = 0;
  bool certain = false;
  bool operator==(const ModulePick&) const = default;
};

// The share of the module's title words that the file holds; 0 for a title without words.
float module_title_score(const CourseMatcher& matcher, std::size_t course, std::size_t module, const FileSide& file);
std::optional<ModulePick> choose_module(const CourseMatcher& matcher, std::size_t course, const FileSide& file);

// The primary decision; it may name a course without a module.
std::optional<CourseMatch> rank_courses(const CourseMatcher& matcher, std::string_view name, std::string_view text);
// The primary decision when it names a module; else a module picked for a clear best course,
// unsure; else none.
std::optional<CourseMatch> match_file(const CourseMatcher& matcher, std::string_view name, std::string_view text);

}  // namespace tw::auto_import
