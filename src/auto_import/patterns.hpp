#pragma once
// The regular expressions of code, title and unit-number detection: ICU patterns compiled once per
// process on first use and shared read-only; each search runs its own matcher. `\b` and `\d` have
// their Unicode meaning, `[A-Z]` stays ASCII.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::auto_import {

struct Pattern {
  std::string_view text;
  std::size_t slot;
};

inline constexpr Pattern COURSE_CODE_PATTERN{R"(\b([A-Z]{2,5})[ \-]?(\d{3,4}[A-Z]?)\b)", 0};
inline constexpr Pattern SHORT_CODE_PATTERN{R"(\b([A-Z]{2,5}) (\d{1,2}[A-Z])\b)", 1};
inline constexpr Pattern YEAR_PATTERN{R"(\b(19|20)\d\d\b)", 2};
// Lecture, chapter and week numbering: group 1 the unit word, group 2 the number.
inline constexpr Pattern NUMBERING_PATTERN{
    R"((?i)\b(lecture|lect|lec|l|chapter|chap|ch|module|mod|unit|week|wk|w|topic|lesson|session|class|part)[ _\-\.]?0*(\d{1,2})\b)",
    3};
// The watcher's module chooser knows the same pattern by this name.
inline constexpr const Pattern& UNIT_NUMBER_PATTERN = NUMBERING_PATTERN;
inline constexpr std::size_t kPatternCount = 4;

// A match as byte offsets into the UTF-8 text searched; a group that took no part is empty at npos.
struct RegexMatch {
  struct Span {
    std::size_t begin = std::string_view::npos;
    std::size_t end = std::string_view::npos;
  };
  std::array<Span, 3> groups;  // 0: the whole match

  std::size_t begin() const { return groups[0].begin; }
  std::size_t end() const { return groups[0].end; }
  std::string_view group(std::string_view text, std::size_t index) const;
};

// Every non-overlapping match, leftmost first.
std::vector<RegexMatch> find_all(const Pattern& pattern, std::string_view text);
std::optional<RegexMatch> find_first(const Pattern& pattern, std::string_view text);
bool matches_anywhere(const Pattern& pattern, std::string_view text);

}  // namespace tw::auto_import
