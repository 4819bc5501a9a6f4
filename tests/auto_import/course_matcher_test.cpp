// The course matcher on worked examples: every expected score and pick below is worked out by hand
// from the rules, with the terms in a comment. Unless a row says otherwise the idf table is built
// from no documents, so every word weighs ln 2 and a cosine is shared / √(|file| × |course|).
#include "auto_import/course_matcher.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::auto_import {
namespace {

using Confidence = MatchConfidence;

ModuleIn module(std::string title, std::optional<std::int64_t> week = std::nullopt,
                std::optional<std::string> text = std::nullopt) {
  return ModuleIn{std::move(title), week, std::move(text)};
}

// Course words: membranes, transport, cell, division, biology.
CourseIn biology() {
  return {"bio", "BIO 101", "Cell Biology", {"Dr. Jane A. Smith, PhD"},
          {module("Week 1: Membranes"), module("Week 2: Transport"), module("Week 3: Cell Division")}, {}, {}};
}

// Course words: arrays, linked, lists, hashing, trees, graphs, data, structures.
CourseIn data_structures() {
  return {"cs", "CS 101", "Data Structures", {"Alan Turing"},
          {module("Lecture 1 Arrays"), module("Lecture 2 Linked Lists"), module("Hashing"), module("Trees"),
           module("Graphs")},
          {}, {}};
}

// Course words: alkanes, alkenes, organic, chemistry, reaction, mechanisms, stereochemistry,
// spectroscopy, synthesis.
CourseIn chemistry() {
  return {"chem", "CHEM 2410", "Organic Chemistry", {"Prof. Rivera"}, {module("Alkanes"), module("Alkenes", 7)},
          {"Explain reaction mechanisms, stereochemistry, spectroscopy and synthesis"}, {}};
}

CourseMatcher matcher_of(std::vector<CourseIn> courses, const DocFrequencies& frequencies = {}) {
  return build_course_matcher(std::move(courses), {}, idf_table(frequencies));
}

TEST(IdfTable, LogarithmsOfTheDocumentShare) {
  const IdfTable empty = idf_table({});
  EXPECT_TRUE(empty.weights.empty());
  EXPECT_FLOAT_EQ(empty.unseen, std::log(2.0f));
  DocFrequencies frequencies;
  frequencies.total_docs = 4;
  frequencies.doc_counts = {{"cell", 2}, {"every", 4}};
  const IdfTable idf = idf_table(frequencies);
  EXPECT_FLOAT_EQ(idf.weights.at("cell"), std::log(2.0f));
  EXPECT_EQ(idf.weights.at("every"), 0.0f);
  EXPECT_FLOAT_EQ(idf.unseen, std::log(5.0f));
}

TEST(CourseMatcher, BuildsFormsPrefixesSurnamesAndPrunesWordsOfEveryCourse) {
  CourseIn math{"m", "MATH-221", "Linear Algebra", {"Dr. Jane A. Smith, PhD", "Ng", "Ada Lovelace", "TBA"},
                {module("Vectors")}, {}, {}};
  const auto matcher = matcher_of({math, data_structures(), {"x", "--", std::nullopt, {}, {}, {}, {}}});
  EXPECT_EQ(matcher.codes[0], (std::vector<std::string>{"math 221", "math221"}));
  EXPECT_EQ(matcher.code_prefixes[0], "math");
  EXPECT_EQ(matcher.code_prefixes[1], std::nullopt);  // "cs" is too short
  EXPECT_EQ(matcher.codes[2], std::vector<std::string>{""});  // gives no evidence
  // "phd" is the last long word and is no surname; "Ng" has no word of 3 bytes; "tba" is dropped.
  EXPECT_EQ(matcher.surnames[0], std::vector<std::string>{"lovelace"});

  CourseIn a{"a", {}, "Marine Biology", {}, {module("Reefs")}, {}, {}};
  CourseIn b{"b", {}, "Cell Biology", {}, {module("Cells")}, {}, {}};
  CourseIn c{"c", {}, "Plant Biology", {}, {module("Roots")}, {}, {}};
  const auto three = matcher_of({a, b, c});
  const auto two = matcher_of({a, b});
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(three.course_words[i].contains("biology")) << i;
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(two.course_words[i].contains("biology")) << i;
  EXPECT_TRUE(three.module_words[0][0].contains("reefs"));
}

TEST(CourseMatcher, EvidenceTerms) {
  CourseIn math{"m", "MATH-221", "Linear Algebra", {}, {module("Vectors")}, {}, {}};
  CourseIn no_code{"x", "--", std::nullopt, {}, {module("Misc")}, {}, {}};
  const auto matcher = matcher_of({biology(), data_structures(), chemistry(), math, no_code});
  const struct {
    std::size_t course;
    std::string_view name, text;
    float score;
    bool name_hit;
  } cases[] = {
      // "cs 101 hw 3 pdf" holds the phrase "cs 101": 0.6; the file has no keywords, so no cosine.
      {1, "CS101_hw3.pdf", "", 0.6f, true},
      // "cs101" without spaces inside the joined name: 0.6.
      {1, "xcs101y.pdf", "", 0.6f, true},
      // Code in the text only: 0.45; "see" is short and "page" a stop word, so no cosine.
      {1, "x.pdf", "See CS 101 page", 0.45f, false},
      // 0.25 title phrase + 0.1 title word in the text + 0.5 × min((2/√(2×8))/0.12, 1) → 0.85.
      {1, "x.pdf", "Data Structures review", 0.85f, false},
      // Surname in the text: 0.15; "turing" is no course word.
      {1, "x.pdf", "Turing", 0.15f, false},
      // The PhD instructor gives no surname, and "smith" no cosine: 0.
      {0, "x.pdf", "Smith", 0.0f, false},
      // Prefix "math" in the name without a name hit: 0.15.
      {3, "math homework.pdf", "", 0.15f, false},
      // Title word in the name: 0.3 + 0.5 × min((1/√(1×3))/0.12, 1) → 0.8 ("algebra" of vectors,
      // linear, algebra).
      {3, "Algebra.pdf", "", 0.8f, true},
      // 0.6 + 0.25 + 0.3 + 0.15 + cosine, capped at 1.
      {1, "CS 101 Data Structures.pdf", "Data Structures Turing", 1.0f, true},
      // A code of punctuation only gives nothing.
      {4, "--.pdf", "--", 0.0f, false},
  };
  for (const auto& c : cases) {
    const FileSide file = file_side(matcher, c.name, c.text);
    const CourseScore score = course_evidence(matcher, c.course, file);
    EXPECT_FLOAT_EQ(score.score, c.score) << c.name << " / " << c.text;
    EXPECT_EQ(score.name_hit, c.name_hit) << c.name << " / " << c.text;
  }
}

TEST(CourseMatcher, ModuleChoice) {
  const std::vector<ModuleIn> numbered = {module("Week 1"), module("Week 2"), module("Week 3: Enzymes")};
  const std::vector<ModuleIn> six = {module("Alpha"),   module("Beta"),   module("Gamma"),
                                     module("Delta"),   module("Epsilon kinetics"), module("Zeta")};
  const std::vector<ModuleIn> weeks = {module("Alkanes"), module("Alkenes", 7)};
  const std::vector<ModuleIn> texts = {module("Alpha", std::nullopt, "photosynthesis chlorophyll light"),
                                       module("Beta", std::nullopt, "respiration mitochondria")};
  const std::vector<ModuleIn> twins = {module("Alpha", std::nullopt, "chlorophyll"),
                                       module("Beta", std::nullopt, "chlorophyll")};
  const struct {
    std::string_view label;
    const std::vector<ModuleIn>& modules;
    std::string_view name, text;
    std::optional<ModulePick> pick;
  } cases[] = {
      {"the third title carries week 3", numbered, "Week 03 - notes.pdf", "", ModulePick{2, true}},
      {"fifth by position, title coverage 0", six, "lecture5.pdf", "", ModulePick{4, false}},
      {"fifth by position, title coverage 1/2", six, "lecture5 kinetics.pdf", "", ModulePick{4, true}},
      {"a title pick of another module wins over position", six, "lecture2 kinetics.pdf", "", ModulePick{4, false}},
      {"number beyond the modules: title pick", six, "lecture9 kinetics.pdf", "", ModulePick{4, false}},
      {"wk7: the module of week 7", weeks, "wk7.pdf", "", ModulePick{1, true}},
      {"non-ASCII digits are no number", six, "week \u0663.pdf", "", std::nullopt},
      // cos = 2/√(3×4) ≈ 0.58 against 0.
      {"cosine over module words", texts, "notes.pdf", "chlorophyll absorbs light", ModulePick{0, false}},
      {"cosine without a lead", twins, "notes.pdf", "chlorophyll", std::nullopt},
      {"nothing to go by", six, "notes.pdf", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto matcher = matcher_of({{"k", "KIN 300", "Kinetics", {}, c.modules, {}, {}}});
    EXPECT_EQ(choose_module(matcher, 0, file_side(matcher, c.name, c.text)), c.pick) << c.label;
  }
  const auto empty = matcher_of({{"k", {}, {}, {}, {}, {}, {}}});
  EXPECT_EQ(choose_module(empty, 0, file_side(empty, "lecture1.pdf", "")), std::nullopt);
}

TEST(CourseMatcher, Decisions) {
  DocFrequencies everywhere;  // "chemistry" in every counted file weighs ln(5/5) = 0
  everywhere.total_docs = 5;
  everywhere.doc_counts = {{"chemistry", 5}};
  const std::vector<CourseIn> three = {biology(), data_structures(), chemistry()};
  const std::vector<CourseIn> marine = {{"x", {}, "Marine Ecology", {}, {module("Reefs")}, {}, {}},
                                        {"y", {}, "Marine Biology", {}, {module("Whales")}, {}, {}}};
  const std::vector<CourseIn> history = {
      {"h", "HIST 210", "World History", {}, {module("Ancient Rome"), module("Medieval Europe")}, {}, {}}};
  const struct {
    std::string_view label;
    const std::vector<CourseIn>& courses;
    DocFrequencies frequencies;
    std::string_view name, text;
    std::optional<CourseMatch> ranked, matched;
  } cases[] = {
      // "cell division" of "Week 3: Cell Division" is in the name: sure, before any score.
      {"module phrase in the name", three, {}, "Cell Division notes.pdf", "", CourseMatch{0, 2, Confidence::sure},
       CourseMatch{0, 2, Confidence::sure}},
      // 0.45 code in the text + 0.1 title word + 0.5 cosine (2/√(3×5)) → 1; "cell division" opens the text.
      {"module phrase at the head of the text", three, {}, "handout.pdf", "BIO 101 Cell Division lab",
       CourseMatch{0, 2, Confidence::sure}, CourseMatch{0, 2, Confidence::sure}},
      // 0.6 code in the name, no keywords; no module can be picked: a course alone, which match_file drops.
      {"CS101_hw3.pdf", three, {}, "CS101_hw3.pdf", "", CourseMatch{1, std::nullopt, Confidence::unsure},
       std::nullopt},
      // 0.6 code in the name; wk7 picks the module of week 7, certain; with the name hit: sure.
      {"code and week in the name", three, {}, "CHEM2410 wk7.pdf", "", CourseMatch{2, 1, Confidence::sure},
       CourseMatch{2, 1, Confidence::sure}},
      // 0.1 title word + 0.15 surname in the text, cosine 0 ("chemistry" weighs 0): 0.25 is below
      // 0.45, so no primary answer; wk2 then picks the second module by position, unsure.
      {"below the minimum, module by number", three, everywhere, "wk2.pdf", "Rivera: chemistry lab safety",
       std::nullopt, CourseMatch{2, 1, Confidence::unsure}},
      // Both score 0.3 title word + 0.5 cosine (1/√(1×3)): a tie keeps the first course, unsure,
      // without a module; match_file has no clear lead.
      {"a tie", marine, {}, "marine notes.pdf", "", CourseMatch{0, std::nullopt, Confidence::unsure}, std::nullopt},
      // One course: 0.5 cosine (1/√(2×5)) is the margin too; title coverage 1/2 picks Ancient Rome,
      // not certain; without a name hit and below 0.6: unsure.
      {"one course", history, {}, "notes.pdf", "Ancient empires", CourseMatch{0, 0, Confidence::unsure},
       CourseMatch{0, 0, Confidence::unsure}},
      // 0.45 code in the text + 0.5 cosine = 0.95 without a name hit: likely.
      {"one course, code in the text", history, {}, "notes.pdf", "HIST 210 Ancient empires",
       CourseMatch{0, 0, Confidence::likely}, CourseMatch{0, 0, Confidence::likely}},
      {"no courses", {}, {}, "Cell Division.pdf", "BIO 101", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto matcher = matcher_of(c.courses, c.frequencies);
    EXPECT_EQ(rank_courses(matcher, c.name, c.text), c.ranked) << c.label;
    EXPECT_EQ(match_file(matcher, c.name, c.text), c.matched) << c.label;
  }
}

}  // namespace
}  // namespace tw::auto_import
