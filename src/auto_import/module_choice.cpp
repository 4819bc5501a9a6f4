// The module of a chosen course a file belongs to: by title words, by a unit number in the name
// (a numbered title, a week, or the position), else by a cosine over the modules' words.
#include <charconv>

#include "auto_import/course_matcher.hpp"
#include "auto_import/matcher_sums.hpp"
#include "auto_import/patterns.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

constexpr float kTitlePickCoverage = 0.5f;
constexpr float kTitlePickLead = 0.2f;
constexpr float kTitlePickCertain = 0.75f;
constexpr float kModuleCosineFloor = 0.06f;
constexpr float kModuleCosineLead = 1.3f;

struct UnitNumber {
  std::string word;  // lower-cased
  std::uint64_t number = 0;
};

// The first numbering match of a text; none when it has none or its number is not ASCII digits.
std::optional<UnitNumber> unit_number(std::string_view text) {
  const auto match = find_first(UNIT_NUMBER_PATTERN, text);
  if (!match) return std::nullopt;
  const std::string_view digits = match->group(text, 2);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The number must use up the whole group; stray characters, an empty group or a value too large
  // for 64 bits give none.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return UnitNumber{lower_full(match->group(text, 1)), number};
}

// Tries three readings of the number in falling order of strength: a module title with the same
// number, a module's week, then the position in the course. None lets choose_module fall back to
// its other evidence.
std::optional<ModulePick> unit_pick(const CourseMatcher& matcher, std::size_t course, const UnitNumber& unit,
                                    const std::vector<float>& coverage, const std::optional<ModulePick>& title_pick) {
  const auto& modules = matcher.courses[course].modules;
  for (std::size_t j = 0; j < modules.size(); ++j) {
    // Only the numbers are compared, not the unit words, and the first module with the number
    // wins.
    const auto in_title = unit_number(modules[j].title);
    if (in_title && in_title->number == unit.number) return ModulePick{j, true};
  }
  if (unit.word.starts_with('w')) {
    // Negative weeks are ruled out before the cast, which would turn them into huge unsigned
    // numbers.
    for (std::size_t j = 0; j < modules.size(); ++j)
      if (modules[j].week && *modules[j].week >= 0 && static_cast<std::uint64_t>(*modules[j].week) == unit.number)
        return ModulePick{j, true};
  }
  // Positions count from 1: among five modules, 3 means index 2, while 0 and 6 fit none.
  if (unit.number >= 1 && unit.number <= modules.size()) {
    const std::size_t position = unit.number - 1;
    // Position is the weakest reading, so a title pick for another module beats it. When both
    // agree or there is no title pick, coverage of 0.5 is enough to be certain, not the 0.75 a
    // title needs alone.
    if (title_pick && title_pick->module != position) return title_pick;
    return ModulePick{position, coverage[position] >= kTitlePickCoverage};
  }
  return std::nullopt;
}

// Needs at least one module, since order[0] is read unchecked; choose_module returns earlier for a
// course without modules.
std::optional<ModulePick> cosine_pick(const CourseMatcher& matcher, std::size_t course, const FileSide& file) {
  if (file.norm == 0) return std::nullopt;
  std::vector<float> values;
  for (const WordSet& words : matcher.module_words[course])
    values.push_back(cosine(file, words, norm_of(matcher.idf, words)));
  const auto order = ranked(values);
  const float best = values[order[0]];
  const float runner_up = order.size() > 1 ? values[order[1]] : 0.0f;
  // A runner-up of 0.10 asks for about 0.13, so 0.12 fails and 0.14 passes. With a single module
  // the runner-up is 0 and only the floor counts. Such a pick is marked uncertain.
  if (best >= kModuleCosineFloor && best >= kModuleCosineLead * runner_up) return ModulePick{order[0], false};
  return std::nullopt;
}

}  // namespace

// Three of four title words in the file give 0.75. A title without words scores 0, which also
// avoids dividing by zero.
float module_title_score(const CourseMatcher& matcher, std::size_t course, std::size_t module, const FileSide& file) {
  const WordSet& title = matcher.module_title_words[course][module];
  if (title.sorted.empty()) return 0;
  const auto held = std::count_if(title.sorted.begin(), title.sorted.end(),
                                  [&](const std::string& word) { return file.words.contains(word); });
  return static_cast<float>(held) / static_cast<float>(title.sorted.size());
}

// The title pick is worked out first but held back, because a number in the file name may overrule
// it or make it certain. The cosine is reached only when neither gives a module.
std::optional<ModulePick> choose_module(const CourseMatcher& matcher, std::size_t course, const FileSide& file) {
  const std::size_t modules = matcher.courses[course].modules.size();
  if (modules == 0) return std::nullopt;
  std::vector<float> coverage;
  for (std::size_t j = 0; j < modules; ++j) coverage.push_back(module_title_score(matcher, course, j, file));
  const auto order = ranked(coverage);
  const float best = coverage[order[0]];
  const float runner_up = order.size() > 1 ? coverage[order[1]] : 0.0f;
  std::optional<ModulePick> title_pick;
  if (best >= kTitlePickCoverage && best - runner_up >= kTitlePickLead)
    title_pick = ModulePick{order[0], best >= kTitlePickCertain};
  if (const auto unit = unit_number(file.name))
    if (auto pick = unit_pick(matcher, course, *unit, coverage, title_pick)) return pick;
  if (title_pick) return title_pick;
  return cosine_pick(matcher, course, file);
}

}  // namespace tw::auto_import
