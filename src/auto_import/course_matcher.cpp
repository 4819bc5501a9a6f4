/*
 * Decides which course, and which of its modules, a file belongs to. build_course_matcher prepares
 * the words, codes and norms of all courses once; file_side does the same for one file, using the
 * matcher's word weights. rank_file first looks for a module title in the file name, then scores
 * every course by evidence and picks a module within the best one. rank_courses returns that
 * answer as it is, while match_file tries again with looser limits when no module came out. The
 * matcher's per-course vectors run parallel to its courses, so one index serves them all.
 */
#include "auto_import/course_matcher.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "auto_import/matcher_sums.hpp"
#include "auto_import/module_match.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

constexpr std::array<std::string_view, 111> SYLLABUS_BOILERPLATE_WORDS = {
    "grade",        "grades",       "grading",       "graded",       "points",      "point",      "percent",
    "attendance",   "absence",      "absences",      "policy",       "policies",    "office",     "hours",
    "email",        "university",   "college",       "department",   "instructor",  "professor",  "required",
    "textbook",     "textbooks",    "edition",       "late",         "submission",  "submit",     "submitted",
    "deadline",     "deadlines",    "academic",      "integrity",    "honesty",     "misconduct", "disability",
    "disabilities", "accommodations", "accommodation", "services",   "canvas",      "moodle",     "blackboard",
    "online",       "campus",       "semester",      "term",         "spring",      "summer",     "fall",
    "winter",       "credit",       "credits",       "prerequisite", "prerequisites", "corequisite", "schedule",
    "tentative",    "syllabus",     "monday",        "tuesday",      "wednesday",   "thursday",   "friday",
    "saturday",     "sunday",       "january",       "february",     "march",       "april",      "june",
    "july",         "august",       "september",     "october",      "november",    "december",   "room",
    "building",     "phone",        "website",       "contact",      "please",      "expected",   "expectations",
    "participation", "materials",   "material",      "reading",      "readings",    "access",     "available",
    "information",  "resources",    "support",       "center",       "student",     "success",    "tests",
    "test",         "exams",        "letter",        "total",        "weight",      "makeup",     "excused",
    "class",        "classes",      "meeting",       "meetings",     "course",      "week",
};
constexpr std::array<std::string_view, 8> GENERIC_TITLE_WORDS = {"survey",   "honors",   "general",    "applied",
                                                                 "semester", "advanced", "principles", "elementary"};
constexpr std::array<std::string_view, 5> NON_SURNAME_WORDS = {"phd", "tba", "prof", "staff", "professor"};

constexpr float kCodeInName = 0.6f;
constexpr float kCodeInText = 0.45f;
constexpr float kTitlePhrase = 0.25f;
constexpr float kTitleWordInName = 0.3f;
constexpr float kTitleWordInText = 0.1f;
constexpr float kPrefixInName = 0.15f;
constexpr float kSurnameInText = 0.15f;
constexpr float kCosineShare = 0.5f;
// A cosine of 0.12 already earns the full share of 0.5; half of it, 0.06, earns 0.25.
constexpr float kFullCosine = 0.12f;
constexpr float kMarginFloor = 0.2f;
constexpr float kMargin = 0.1f;
// The score a course needs is lower when the file name points to it. A code found only in the text
// gives 0.45 and just reaches the higher minimum, since the check rejects only smaller scores.
constexpr float kMinimumWithNameHit = 0.3f;
constexpr float kMinimumWithoutNameHit = 0.45f;
constexpr float kLikelyScore = 0.6f;
constexpr std::size_t kMinimumBytes = 3;
constexpr std::size_t kCoursesForPruning = 3;
constexpr std::size_t kTextHeadChars = 160;

WordSet word_set(KeywordSet words) {
  WordSet set;
  // The sorted copy must be taken before the set is moved away below.
  set.sorted.assign(words.begin(), words.end());
  std::sort(set.sorted.begin(), set.sorted.end());
  set.members = std::move(words);
  return set;
}

KeywordSet without_boilerplate(KeywordSet words) {
  std::erase_if(words, [](const std::string& word) { return is_listed(SYLLABUS_BOILERPLATE_WORDS, word); });
  return words;
}

// merge moves over the words that are not there yet; duplicates stay behind in the by-value copy
// and go with it.
void unite(KeywordSet& into, KeywordSet words) { into.merge(words); }

// The spellings to search for: "cs 101" also gives "cs101", while a code without a space gives one
// form. No code gives an empty list, which matches nothing.
std::vector<std::string> code_forms(const std::optional<std::string>& code) {
  if (!code) return {};
  std::string normalised = normalize_words(*code);
  std::string joined = remove_spaces(normalised);
  if (joined == normalised) return {std::move(normalised)};
  return {std::move(normalised), std::move(joined)};
}

bool is_letter(char32_t c) {
  // U+00AA is the first letter beyond ASCII, so lower code points need no table lookup.
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0xAA && is_alphabetic(c));
}

// The first word of the code if it consists of letters only: "chem 101" gives "chem". "cs 101"
// gives none because two bytes are too short to tell much, and "chem101" none because of its
// digits.
std::optional<std::string> code_prefix(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  const std::string normalised = normalize_words(*code);
  const std::string_view first = std::string_view(normalised).substr(0, normalised.find(' '));
  if (first.size() < kMinimumBytes) return std::nullopt;
  for (std::size_t offset = 0; offset < first.size();)
    if (!is_letter(next_code_point(first, offset))) return std::nullopt;
  return std::string(first);
}

// The last word of at least 3 bytes of each name, unless it is a title or placeholder word.
std::vector<std::string> surnames_of(const std::vector<std::string>& instructors) {
  std::vector<std::string> surnames;
  for (const auto& instructor : instructors) {
    const std::string normalised = normalize_words(instructor);
    const auto words = split_words(normalised);
    // Searched from the end, so that a short suffix is passed over: "ann lee jr" gives "lee".
    const auto last = std::find_if(words.rbegin(), words.rend(),
                                   [](std::string_view word) { return word.size() >= kMinimumBytes; });
    if (last != words.rend() && !is_listed(NON_SURNAME_WORDS, *last)) surnames.emplace_back(*last);
  }
  return surnames;
}

bool any_word_in(const std::vector<std::string>& words, std::string_view haystack) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) { return contains_word(haystack, word); });
}

struct Ranking {
  std::size_t best = 0;
  float score = 0;   // b
  float margin = 0;  // d: b less the runner-up's score (0 without one)
  bool name_hit = false;
};

// Needs at least one course, since order[0] is read unchecked; both public entry points return
// early without any. With a single course the margin is its whole score.
Ranking rank_by_evidence(const CourseMatcher& matcher, const FileSide& file) {
  std::vector<CourseScore> scores;
  std::vector<float> values;
  for (std::size_t i = 0; i < matcher.courses.size(); ++i) {
    scores.push_back(course_evidence(matcher, i, file));
    values.push_back(scores.back().score);
  }
  const auto order = ranked(values);
  const float runner_up = order.size() > 1 ? values[order[1]] : 0.0f;
  return {order[0], values[order[0]], values[order[0]] - runner_up, scores[order[0]].name_hit};
}

bool clear_lead(const Ranking& ranking) { return ranking.score >= kMarginFloor && ranking.margin >= kMargin; }

// A small margin or a missing module is always unsure. With a hit in the file name the module pick
// decides between sure and likely. Without one the result is at best likely, and that takes a
// score of 0.6.
MatchConfidence confidence_of(const Ranking& ranking, const std::optional<ModulePick>& pick) {
  if (ranking.margin < kMargin || !pick) return MatchConfidence::unsure;
  if (ranking.name_hit) return pick->certain ? MatchConfidence::sure : MatchConfidence::likely;
  return ranking.score >= kLikelyScore ? MatchConfidence::likely : MatchConfidence::unsure;
}

std::optional<CourseMatch> rank_file(const CourseMatcher& matcher, const FileSide& file) {
  if (matcher.courses.empty()) return std::nullopt;
  // A module title in the file name settles the match at once, without any scoring.
  if (const auto match = match_module_title(matcher.courses, file.normalised_name))
    return CourseMatch{match->course, match->module, MatchConfidence::sure};
  const Ranking ranking = rank_by_evidence(matcher, file);
  if (clear_lead(ranking)) {
    // The start of the text may name a module too, but this counts only when the evidence already
    // favours that module's course clearly. A title from another course is ignored and the normal
    // path goes on.
    const auto match = match_module_title(matcher.courses, first_chars(file.normalised_text, kTextHeadChars));
    if (match && match->course == ranking.best) return CourseMatch{ranking.best, match->module, MatchConfidence::sure};
  }
  if (ranking.score < (ranking.name_hit ? kMinimumWithNameHit : kMinimumWithoutNameHit)) return std::nullopt;
  const auto pick = choose_module(matcher, ranking.best, file);
  // Without a pick the course is still returned, with no module and as unsure.
  return CourseMatch{ranking.best, pick ? std::optional(pick->module) : std::nullopt, confidence_of(ranking, pick)};
}

}  // namespace

// Rare words weigh more. With 10 documents a word found in 2 of them gets ln(10 / 2), about 1.61,
// one found in all 10 gets 0, and an unseen one ln(11), about 2.40. The minimum of 1 document
// keeps the logarithm defined for an empty collection.
IdfTable idf_table(const DocFrequencies& frequencies) {
  const auto documents = static_cast<float>(std::max<std::uint64_t>(frequencies.total_docs, 1));
  IdfTable idf;
  idf.unseen = std::log(documents + 1.0f);
  for (const auto& [word, count] : frequencies.doc_counts)
    idf.weights.emplace(word, std::log(documents / static_cast<float>(count)));
  return idf;
}

// syllabus_texts goes by course index and may be shorter than courses; a course beyond its end
// simply has no syllabus words.
CourseMatcher build_course_matcher(std::vector<CourseIn> courses, std::span<const std::optional<std::string>> syllabus_texts,
                                   IdfTable idf) {
  CourseMatcher matcher;
  std::vector<KeywordSet> course_words;
  for (std::size_t i = 0; i < courses.size(); ++i) {
    const CourseIn& course = courses[i];
    const std::string title = course.title.value_or("");
    matcher.codes.push_back(code_forms(course.code));
    matcher.titles.push_back(normalize_words(title));
    std::vector<std::string> title_words;
    for (const auto& word : keyword_set(title))
      if (!is_listed(GENERIC_TITLE_WORDS, word)) title_words.push_back(word);
    std::sort(title_words.begin(), title_words.end());
    matcher.title_words.push_back(std::move(title_words));
    matcher.code_prefixes.push_back(code_prefix(course.code));
    matcher.surnames.push_back(surnames_of(course.instructors));

    KeywordSet words;
    std::vector<WordSet> title_sets;
    std::vector<WordSet> module_sets;
    for (const ModuleIn& module : course.modules) {
      KeywordSet title_set = keyword_set(module.title);
      // A copy, because the title words are also kept on their own beside the words of title and
      // text together.
      KeywordSet module_set = title_set;
      // Boilerplate is removed from running text only; words of module titles, objectives and
      // course titles are kept.
      if (module.text) unite(module_set, without_boilerplate(keyword_set(*module.text)));
      unite(words, module_set);
      title_sets.push_back(word_set(std::move(title_set)));
      module_sets.push_back(word_set(std::move(module_set)));
    }
    for (const auto& objective : course.objectives) unite(words, keyword_set(objective));
    unite(words, keyword_set(title));
    if (i < syllabus_texts.size() && syllabus_texts[i]) unite(words, without_boilerplate(keyword_set(*syllabus_texts[i])));
    matcher.module_title_words.push_back(std::move(title_sets));
    matcher.module_words.push_back(std::move(module_sets));
    course_words.push_back(std::move(words));
  }
  // Words that every course holds tell no course apart.
  if (course_words.size() >= kCoursesForPruning) {
    std::vector<std::string> common;
    // A word held by every course must be in the first one, so only that set is walked. The words
    // are gathered before any is erased, because erasing would change the sets still being
    // compared. The module sets keep these words.
    for (const auto& word : course_words.front())
      if (std::all_of(course_words.begin() + 1, course_words.end(), [&](const KeywordSet& set) { return set.contains(word); }))
        common.push_back(word);
    for (auto& set : course_words)
      for (const auto& word : common) set.erase(word);
  }
  for (auto& words : course_words) {
    matcher.course_words.push_back(word_set(std::move(words)));
    // The norm must be taken after the pruning, or it would include words that are no longer in
    // the set.
    matcher.course_norms.push_back(norm_of(idf, matcher.course_words.back()));
  }
  // Moved last: the loop above reads the courses by reference, and the norms need idf.
  matcher.courses = std::move(courses);
  matcher.idf = std::move(idf);
  return matcher;
}

// Name and text share one word set, so a word in both counts once. squared_weights follows the
// order of words.sorted, and the norm is the root of their sum: weights 1 and 2 give squares 1 and
// 4 and a norm of about 2.24.
FileSide file_side(const CourseMatcher& matcher, std::string_view name, std::string_view text) {
  FileSide file;
  file.name = std::string(name);
  file.normalised_name = normalize_words(name);
  file.normalised_text = normalize_words(text);
  KeywordSet words = keyword_set(name);
  unite(words, keyword_set(text));
  file.words = word_set(std::move(words));
  float sum = 0;
  for (const auto& word : file.words.sorted) {
    const float w = weight(matcher.idf, word);
    file.squared_weights.push_back(w * w);
    sum += w * w;
  }
  file.norm = std::sqrt(sum);
  return file;
}

// Adds up the evidence for one course, 0 to 1. The code and the title words each count for the
// name or else for the text, never for both, and only hits of these two in the name set name_hit.
CourseScore course_evidence(const CourseMatcher& matcher, std::size_t course, const FileSide& file) {
  const std::string_view name = file.normalised_name;
  const std::string_view text = file.normalised_text;
  CourseScore result;
  float evidence = 0;
  const std::string joined_name = remove_spaces(std::string(name));
  const auto& forms = matcher.codes[course];
  // The second test ignores spaces and word borders, so the code "cs 101" is also found in
  // "mycs101notes". The check for an empty form is needed because an empty string is found in any
  // name.
  const bool code_in_name = std::any_of(forms.begin(), forms.end(), [&](const std::string& form) {
    return contains_word(name, form) || (!form.empty() && joined_name.find(remove_spaces(form)) != std::string::npos);
  });
  if (code_in_name) {
    evidence = kCodeInName;
    result.name_hit = true;
  } else if (any_word_in(forms, text)) {
    evidence = kCodeInText;
  }
  const std::string& title = matcher.titles[course];
  // Only titles of several words count as a phrase; a one-word title can still score through
  // title_words.
  if (title.find(' ') != std::string::npos && (contains_word(text, title) || contains_word(name, title)))
    evidence += kTitlePhrase;
  if (any_word_in(matcher.title_words[course], name)) {
    evidence += kTitleWordInName;
    result.name_hit = true;
  } else if (any_word_in(matcher.title_words[course], text)) {
    evidence += kTitleWordInText;
  }
  const auto& prefix = matcher.code_prefixes[course];
  // The prefix is a weaker sign of the same kind, so it counts only when neither code nor title
  // word was found in the name.
  if (!result.name_hit && prefix && contains_word(name, *prefix)) evidence += kPrefixInName;
  if (any_word_in(matcher.surnames[course], text)) evidence += kSurnameInText;
  result.cosine = cosine(file, matcher.course_words[course], matcher.course_norms[course]);
  // For example a code in the text (0.45), a surname (0.15) and a cosine of 0.06 (0.25) give 0.85.
  // Larger sums are cut to 1.
  result.score = std::min(evidence + kCosineShare * std::min(result.cosine / kFullCosine, 1.0f), 1.0f);
  return result;
}

std::optional<CourseMatch> rank_courses(const CourseMatcher& matcher, std::string_view name, std::string_view text) {
  if (matcher.courses.empty()) return std::nullopt;
  return rank_file(matcher, file_side(matcher, name, text));
}

// Unlike rank_courses, any match returned here names a module.
std::optional<CourseMatch> match_file(const CourseMatcher& matcher, std::string_view name, std::string_view text) {
  if (matcher.courses.empty()) return std::nullopt;
  const FileSide file = file_side(matcher, name, text);
  const auto primary = rank_file(matcher, file);
  if (primary && primary->module_index) return primary;
  // The second try needs only a clear lead, a score of 0.2 and a margin of 0.1. A course at 0.35
  // without a name hit fails the minimum of 0.45 in rank_file, but is taken here if it leads by
  // 0.1 and a module can be chosen. Such a match is always marked unsure.
  const Ranking ranking = rank_by_evidence(matcher, file);
  if (!clear_lead(ranking)) return std::nullopt;
  const auto pick = choose_module(matcher, ranking.best, file);
  if (!pick) return std::nullopt;
  return CourseMatch{ranking.best, pick->module, MatchConfidence::unsure};
}

}  // namespace tw::auto_import
