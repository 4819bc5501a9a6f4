/*
 * Picks a course title out of a document's opening lines by trying four passes, from the strongest
 * hint to the weakest: a title label, a syllabus heading, the course code, and finally any line at
 * all. Each pass hands its text to `clean_title_candidate`, which trims it, cuts it and refuses
 * what does not look like a title. The first candidate accepted ends the search. Where no explicit
 * lead-in such as a label or "syllabus for" vouches for the text, `reject_dangling_title` adds a
 * stricter test.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "auto_import/course_detection.hpp"
#include "auto_import/patterns.hpp"
#include "auto_import/text_lines.hpp"
#include "auto_import/words.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

constexpr std::size_t TITLE_LINE_LIMIT = 60;
constexpr std::size_t kLabelFollowingLines = 2;
constexpr std::array<std::string_view, 3> TITLE_LABELS = {"course title", "course name", "title of course"};
// The longer phrase must come first, as only the first one found is cut: "Algorithms Course
// Syllabus" becomes "Algorithms", where the shorter phrase would leave "Algorithms Course".
constexpr std::array<std::string_view, 2> kCutPhrases = {"course syllabus", "syllabus"};
constexpr std::string_view kSyllabusFor = "syllabus for ";
constexpr std::string_view kSyllabus = "syllabus";

// Compared in lower case and found anywhere in the text, even inside a word: "date" also refuses
// "Updated Methods". A short entry added here can therefore refuse many titles.
constexpr std::array<std::string_view, 36> TITLE_REJECT_PHRASES = {
    "effective", "date",     "prerequisite", "corequisite", "credit",     "instructor", "office",
    "email",     "e-mail",   "phone",        "room",        "page",       "university", "college of",
    "community college", "department", "school of", "number", "course code", "section", "crn",
    "division",  "campus",   "hours",        "time",        "location",   "http",       "www.",
    "moodle",    "canvas",   "blackboard",   "brightspace", "d2l",        "welcome",    "printed by",
    "site:",
};
constexpr std::array<std::string_view, 11> TITLE_END_WORDS = {"by", "to", "of",  "or",   "in",  "on",
                                                              "at", "for", "and", "with", "from"};
// Used after `TITLE_END_WORDS` has already been applied, so in effect it adds "a", "an" and "the".
constexpr std::array<std::string_view, 10> DANGLING_END_WORDS = {"a",  "of",  "to",  "in",  "an",
                                                                 "on", "the", "and", "for", "with"};
// Both limits are inclusive and count UTF-8 bytes, so an accented letter takes up more than one.
constexpr std::size_t kMinTitleBytes = 4;
constexpr std::size_t kMaxTitleBytes = 90;
constexpr std::size_t kMaxTitleWords = 12;

// White space counts as a mark, so a mixed run such as " - : " is trimmed in one go.
bool is_title_mark(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U',': case U'-': case U'.': case U':': case U'|':
    case U'\u2013': case U'\u2014': case U'\u201C': case U'\u201D':
      return true;
    default:
      return is_white_space(c);
  }
}

// Maximal runs of characters that are not White_Space.
std::vector<std::string_view> title_words(std::string_view text) {
  // The words are views into `text`, which must outlive them.
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    // `next_code_point` moves `offset` on, so `start` keeps where this character began and a word
    // ends before its space, even a multi-byte one.
    const bool space = is_white_space(next_code_point(text, offset));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

bool has_letter(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t c = next_code_point(text, offset);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_alphabetic(c)) return true;
  }
  return false;
}

// Refuses text that is the known code under another spacing, such as "CS101" for "CS 101". The
// patterns apply only up to two words, since longer text may hold a code and still be a title.
bool is_code_look_alike(std::string_view t, std::size_t words, const std::optional<std::string>& code) {
  if (code && remove_spaces(normalize_words(t)) == remove_spaces(normalize_words(*code))) return true;
  return words <= 2 && (matches_anywhere(COURSE_CODE_PATTERN, t) || matches_anywhere(SHORT_CODE_PATTERN, t));
}

// Passes none through, and wants at least two words: "Algorithms" is refused here though
// `clean_title_candidate` accepts it, and so is "Introduction to the".
std::optional<std::string> reject_dangling_title(std::optional<std::string> candidate) {
  if (!candidate) return candidate;
  const auto words = title_words(*candidate);
  if (words.size() < 2 || is_listed(DANGLING_END_WORDS, lower_full(words.back()))) return std::nullopt;
  return candidate;
}

// The part of `line` after the first case-insensitive occurrence of `phrase`.
std::optional<std::string_view> after_phrase(std::string_view line, const FoldedText& folded, std::string_view phrase) {
  const auto found = folded.find(phrase);
  if (!found) return std::nullopt;
  // Cut from the original line, so the title keeps its own upper and lower case.
  return line.substr(found->end);
}

// The first 60 lines, trimmed, without empty ones.
std::vector<std::string_view> title_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) {
    line = trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
    // The limit counts the lines kept; empty ones do not use it up.
    return lines.size() < TITLE_LINE_LIMIT;
  });
  return lines;
}

// For each label the rest of its own line is tried first, then the next two kept lines. "Course
// Title:" alone leaves only ":", which is trimmed to nothing and refused, so the title may stand
// below. One-word titles are accepted here.
std::optional<std::string> label_pass(const std::vector<std::string_view>& lines, const std::optional<std::string>& code) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const FoldedText folded = FoldedText::lower(lines[i]);
    for (const std::string_view label : TITLE_LABELS) {
      const auto rest = after_phrase(lines[i], folded, label);
      if (!rest) continue;
      if (auto candidate = clean_title_candidate(*rest, code)) return candidate;
      for (std::size_t j = i + 1; j < lines.size() && j <= i + kLabelFollowingLines; ++j)
        if (auto candidate = clean_title_candidate(lines[j], code)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> syllabus_pass(const std::vector<std::string_view>& lines,
                                         const std::optional<std::string>& code) {
  for (const std::string_view line : lines) {
    const FoldedText folded = FoldedText::lower(line);
    std::optional<std::string> candidate;
    // Once this phrase is found, a refused rest moves on to the next line; the whole line is not
    // tried instead.
    if (const auto rest = after_phrase(line, folded, kSyllabusFor))
      candidate = clean_title_candidate(*rest, code);
    else if (folded.find(kSyllabus))
      candidate = reject_dangling_title(clean_title_candidate(line, code));
    if (candidate) return candidate;
  }
  return std::nullopt;
}

// Looks for the code with and without its space and takes what follows: with "CS 101", the line
// "CS101: Linear Algebra" gives "Linear Algebra". A code without a space is all `letters`, and
// `joined` is then the code itself.
std::optional<std::string> code_pass(const std::vector<std::string_view>& lines, const std::string& code) {
  const std::size_t space = code.find(' ');
  const std::string letters = code.substr(0, space);
  const std::string digits = space == std::string::npos ? std::string() : code.substr(space + 1);
  const std::string spaced = letters + " " + digits;
  const std::string joined = letters + digits;
  for (const std::string_view line : lines) {
    const FoldedText folded = FoldedText::upper(line);
    // The position found is used to cut the original line, so a line whose upper-case form has
    // another byte length is passed over.
    if (folded.text().size() != line.size()) continue;
    auto found = folded.find(spaced);
    if (!found) found = folded.find(joined);
    if (!found) continue;
    if (auto candidate = reject_dangling_title(clean_title_candidate(line.substr(found->end), code)))
      return candidate;
  }
  return std::nullopt;
}

// Nothing but the refusals stands between an ordinary line and the result here, which is why this
// pass runs last.
std::optional<std::string> any_line_pass(const std::vector<std::string_view>& lines,
                                         const std::optional<std::string>& code) {
  for (const std::string_view line : lines)
    if (auto candidate = reject_dangling_title(clean_title_candidate(line, code))) return candidate;
  return std::nullopt;
}

}  // namespace

std::string_view trim_title_marks(std::string_view text) { return trim_code_points(text, is_title_mark); }

// The cuts come first and the refusals judge what is left. With "CS 101" taken as the leading
// code, "CS 101 - Linear Algebra Course Syllabus" loses the code and dash, then the closing
// phrase, and gives "Linear Algebra".
std::optional<std::string> clean_title_candidate(std::string_view text, const std::optional<std::string>& code) {
  std::string_view t = trim_title_marks(text);
  if (const auto leading = find_first(COURSE_CODE_PATTERN, t); leading && leading->begin() == 0) {
    const std::string_view rest = trim_title_marks(t.substr(leading->end()));
    // Text that is nothing but a code is left as it is for the look-alike check.
    if (!rest.empty()) t = rest;
  }
  const FoldedText folded = FoldedText::lower(t);
  for (const std::string_view phrase : kCutPhrases) {
    if (const auto found = folded.find(phrase)) {
      // Everything from the phrase on is dropped, so "Syllabus: Linear Algebra" becomes empty and
      // fails the length test.
      t = trim_title_marks(t.substr(0, found->begin));
      break;
    }
  }
  const auto words = title_words(t);
  const std::string lowered = lower_full(t);
  const bool look_alike = is_code_look_alike(t, words.size(), code);
  if (t.size() < kMinTitleBytes || t.size() > kMaxTitleBytes) return std::nullopt;
  if (words.empty() || words.size() > kMaxTitleWords) return std::nullopt;
  if (!has_letter(t) || look_alike) return std::nullopt;
  if (std::any_of(TITLE_REJECT_PHRASES.begin(), TITLE_REJECT_PHRASES.end(),
                  [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; }))
    return std::nullopt;
  // Only a closing "college" counts here: "City College" is refused, "College Algebra" is not.
  if (lowered.ends_with(" college") || matches_anywhere(YEAR_PATTERN, t)) return std::nullopt;
  const auto lowered_words = title_words(lowered);
  // An ending such as "Introduction to" shows that the title was cut off.
  if (lowered_words.empty() || is_listed(TITLE_END_WORDS, lowered_words.back())) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> detect_course_title(std::string_view text, const std::optional<std::string>& code) {
  const auto lines = title_lines(text);
  if (auto title = label_pass(lines, code)) return title;
  if (auto title = syllabus_pass(lines, code)) return title;
  // Without a code this pass has nothing to look for, and the search goes straight to the last
  // one.
  if (code)
    if (auto title = code_pass(lines, *code)) return title;
  return any_line_pass(lines, code);
}

}  // namespace tw::auto_import
