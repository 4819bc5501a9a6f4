/*
 * Finds the course module that a short text is about by searching the text for the distinctive
 * part of module titles, as one phrase. A title is first cut down to its words from the first
 * telling one onwards, then weighed by its significant words, and last looked up in the text. A
 * hit in a second course cancels the answer.
 */
#include "auto_import/module_match.hpp"

#include <algorithm>

#include "auto_import/words.hpp"

namespace tw::auto_import {
namespace {

constexpr std::size_t kSignificantBytes = 3;
constexpr std::size_t kSignificantWords = 2;

bool is_significant(std::string_view word) { return word.size() >= kSignificantBytes && !is_course_stop_word(word); }

std::string join_words(const std::vector<std::string>& words) {
  std::string phrase;
  for (const auto& word : words) {
    if (!phrase.empty()) phrase.push_back(' ');
    phrase += word;
  }
  return phrase;
}

}  // namespace

std::vector<std::string> module_title_words(std::string_view title) {
  const std::string normalised = normalize_words(title);
  const auto words = split_words(normalised);
  const auto first = std::find_if(words.begin(), words.end(), [](std::string_view word) {
    return !is_ascii_digits(word) && !is_course_stop_word(word);
  });
  // A title made up of digits and stop words alone leaves `first` at the end, so the result is
  // empty and such a module cannot match.
  return {first, words.end()};
}

std::optional<ModuleMatch> match_module_title(std::span<const CourseIn> courses, std::string_view text) {
  std::optional<ModuleMatch> recorded;
  for (std::size_t c = 0; c < courses.size(); ++c) {
    const auto& modules = courses[c].modules;
    for (std::size_t m = 0; m < modules.size(); ++m) {
      const auto words = module_title_words(modules[m].title);
      // Short words and stop words inside the phrase do not count here, yet they stay in the
      // phrase that the text must contain.
      if (static_cast<std::size_t>(std::count_if(words.begin(), words.end(), is_significant)) < kSignificantWords)
        continue;
      if (!contains_word(text, join_words(words))) continue;
      if (!recorded) recorded = ModuleMatch{c, m};
      else if (recorded->course != c) return std::nullopt;
    }
  }
  return recorded;
}

}  // namespace tw::auto_import
