/*
 * Checks how a module is recognised from text: cutting a title down to its telling words, finding
 * those words in a text across several courses, and the patterns for unit numbers, course codes
 * and years. The tests call the functions directly on fixed tables, with no service, database or
 * files. The title words come first because they explain the matches after them: a title reduced
 * to too few words cannot match. Near misses stand beside the hits to pin down where a word or
 * number must end.
 */
#include "auto_import/module_match.hpp"

#include <gtest/gtest.h>

#include "auto_import/patterns.hpp"
#include "auto_import/words.hpp"

namespace tw::auto_import {
namespace {

// Every course gets the same key, so a match can only be told by its position.
CourseIn course(std::vector<std::string> module_titles) {
  CourseIn c;
  c.key = "k";
  for (auto& title : module_titles) c.modules.push_back(ModuleIn{std::move(title), std::nullopt, std::nullopt});
  return c;
}

// A leading unit and number go, and so does "Introduction", but short words such as "to", "and"
// and "the" stay. "Lecture 12" leaves nothing.
TEST(ModuleTitleWords, LeadingNumbersAndStopWordsGo) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"Week 3: Cell Biology", {"cell", "biology"}},
      {"Chapter 1 Introduction to Cells", {"to", "cells"}},
      {"Cells and the Cell Cycle", {"cells", "and", "the", "cell", "cycle"}},
      {"Lecture 12", {}},
      {"", {}},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(module_title_words(title), expected) << title;
}

TEST(MatchModuleTitle, OneCourseOnly) {
  const std::vector<CourseIn> courses = {
      course({"Introduction", "Midterm Review", "Chapter 1 Introduction to Cells", "Week 3: Cell Biology",
              "Cell Biology Lab"}),
      course({"Cells and the Cell Cycle", "Organic Reactions"}),
      course({"Organic Reactions"}),
  };
  // The expected pair is the course's index, then the module's: {0, 3} is "Week 3: Cell Biology"
  // in the first course. A letter joined to either end of the words prevents a match, and "cell
  // cycle" alone is not enough for the longer title that ends with it.
  const struct {
    std::string_view text;
    std::optional<ModuleMatch> expected;
  } cases[] = {
      {"bio 101 cell biology notes", ModuleMatch{0, 3}},
      {"cell biology lab report", ModuleMatch{0, 3}},  // two modules of one course: the first
      {"cell biologyx", std::nullopt},
      {"xcell biology", std::nullopt},
      {"introduction to cells", std::nullopt},       // one significant word: never matches
      {"midterm review", std::nullopt},
      {"cells and the cell cycle", ModuleMatch{1, 0}},
      {"cell cycle", std::nullopt},
      {"organic reactions", std::nullopt},            // the same title in two courses
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_module_title(courses, c.text), c.expected) << c.text;
  EXPECT_EQ(match_module_title({}, "cell biology"), std::nullopt);
  EXPECT_EQ(match_module_title(std::vector<CourseIn>{CourseIn{}}, "cell biology"), std::nullopt);
}

// Group 1 is the unit word and group 2 the number without its leading zeros, so "007" gives "7".
// Three digits, as in "Lecture 100", or a letter right after the number give no match, shown here
// as two empty strings.
TEST(NumberingPattern, UnitWordAndNumber) {
  const struct {
    std::string_view text;
    std::string_view unit, number;
  } cases[] = {
      {"Lecture 03", "Lecture", "3"}, {"notes wk_3 draft", "wk", "3"}, {"ch.12", "ch", "12"},
      {"W3", "W", "3"},               {"Lecture 100", "", ""},          {"lecture3b", "", ""},
      {"Module-007", "Module", "7"},  {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto match = find_first(UNIT_NUMBER_PATTERN, c.text);
    EXPECT_EQ(match ? match->group(c.text, 1) : "", c.unit) << c.text;
    EXPECT_EQ(match ? match->group(c.text, 2) : "", c.number) << c.text;
  }
}

TEST(Patterns, OffsetsAreUtf8Bytes) {
  // The first two letters take 2 and 4 bytes, so "CHEM" starts at byte 7 but is only the fourth
  // character. Offsets counted in characters would cut the groups in the wrong place.
  const std::string_view text = "é𝐀 CHEM 101L, İ BIO 2200";
  const auto matches = find_all(COURSE_CODE_PATTERN, text);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].group(text, 0), "CHEM 101L");
  EXPECT_EQ(matches[1].group(text, 1), "BIO");
  EXPECT_EQ(matches[1].group(text, 2), "2200");
  EXPECT_TRUE(matches_anywhere(YEAR_PATTERN, "Fall 2024"));
  EXPECT_FALSE(matches_anywhere(YEAR_PATTERN, "Fall 20245"));
  EXPECT_TRUE(matches_anywhere(COURSE_CODE_PATTERN, "MATH \u0661\u0662\u0663"));  // Unicode \d
  EXPECT_FALSE(matches_anywhere(COURSE_CODE_PATTERN, "ÉCON 101"));  // no boundary inside a word
}

}  // namespace
}  // namespace tw::auto_import
