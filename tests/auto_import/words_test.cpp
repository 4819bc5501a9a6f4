/*
 * Checks how text is cut into words and how those words are searched, filtered and counted, mostly
 * from tables of inputs and expected results. Normalised text is lower-case words parted by single
 * spaces, the form the phrase search samples are written in. Keyword sets are then fed, one call
 * per document, into a DocFrequency. The tests share no state.
 */
#include "auto_import/words.hpp"

#include <gtest/gtest.h>

namespace tw::auto_import {
namespace {

// A change between letters and ASCII digits splits a word, so "H2O" becomes "h 2 o". A run of
// other characters becomes one space, with none left at either end.
TEST(NormalizeWords, CanonicalForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Intro to CS101: Data-Structures (Fall 24)", "intro to cs 101 data structures fall 24"},
      {"3D", "3 d"},
      {"H2O", "h 2 o"},
      {"don't", "don t"},
      {"ΟΔΟΣ", "οδοσ"},              // per code point: never the final sigma
      {" .,;!? -- ", ""},
      {"", ""},
      {"10²", "10 ²"},               // superscript two is a letter here, split from ASCII digits
      {"x²", "x²"},
      {"CS-101", "cs 101"},
      {"cs 101", "cs 101"},
      {"__Lecture__03__", "lecture 03"},
      {"İ", "i\u0307"},              // full lower case, up to three characters
      {"\u0663\u0664abc", "\u0663\u0664abc"},  // Arabic-Indic digits count as letters
      {"Ⅻ1", "ⅻ 1"},                // Nl is kept; its lower case is not classified again
      {"a\xff" "b", "a b"},          // ill-formed UTF-8 separates
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_words(input), expected) << input;
}

// A match must be bounded by spaces or the ends of the text, and an empty needle never matches. In
// "metadata datas data" the first two hits lie inside longer words, so the search has to go on to
// the third.
TEST(ContainsWord, WholeWordsAndPhrases) {
  const struct {
    std::string_view haystack, needle;
    bool expected;
  } cases[] = {
      {"data structures and algorithms", "structures and", true},
      {"data structures and algorithms", "data structure", false},
      {"datastructures", "data", false},
      {"", "", false},
      {"data structures and algorithms", "", false},
      {"data structures and algorithms", "data structures and algorithms", true},
      {"cover letter final", "cover letter", true},
      {"metadata datas data", "data", true},  // a later occurrence stands alone
      {"metadata datas", "data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_word(c.haystack, c.needle), c.expected) << c.haystack << "|" << c.needle;
}

// "día" has three letters but four bytes and is kept, while "sea" has three bytes and is dropped.
TEST(KeywordSet, DropsShortStopAndNumberWords) {
  const std::pair<std::string_view, KeywordSet> cases[] = {
      {"The Biology of Cells 2024, cells!", {"biology", "cells"}},
      {"Lecture Notes - Final Draft", {}},
      {"día año sea", {"día", "año"}},  // lengths in bytes
      {"however, Photosynthesis works", {"photosynthesis", "works"}},
      {"", {}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(keyword_set(input), expected) << input;
}

TEST(DocFrequency, CountsDocumentsAndWords) {
  DocFrequency frequency;
  add_document_words(frequency, {});
  EXPECT_EQ(frequency.total_docs, 1u);
  EXPECT_TRUE(frequency.doc_counts.empty());
  add_document_words(frequency, keyword_set("cells biology"));
  // The set holds "cells" once, so this document adds one to its count, giving 2 over both
  // documents. The empty document above still raised the total.
  add_document_words(frequency, keyword_set("cells chemistry cells"));
  EXPECT_EQ(frequency.total_docs, 3u);
  EXPECT_EQ(frequency.doc_counts, (std::unordered_map<std::string, std::uint64_t>{
                                      {"cells", 2}, {"biology", 1}, {"chemistry", 1}}));
}

TEST(StopWords, ListsAsGiven) {
  // The list keeps its duplicate, so removing one "final" would fail here.
  EXPECT_EQ(std::count(COURSE_STOP_WORDS.begin(), COURSE_STOP_WORDS.end(), "final"), 2);
  for (const auto word : COMMON_STOP_WORDS) EXPECT_GE(word.size(), 4u) << word;
  EXPECT_TRUE(is_course_stop_word("pdf"));
  EXPECT_FALSE(is_course_stop_word("biology"));
}

}  // namespace
}  // namespace tw::auto_import
