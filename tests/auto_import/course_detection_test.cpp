#include "auto_import/course_detection.hpp"

#include <gtest/gtest.h>

namespace tw::auto_import {
namespace {

using Maybe = std::optional<std::string>;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DetectCourseCode, EvidenceAndTies) {
  const struct {
    std::string name, text;
    Maybe expected;
  } cases[] = {
      {"CS101 notes.pdf", "", "CS 101"},
      {"CS-101.pdf", "", "CS 101"},
      {"CS 101.pdf", "", "CS 101"},
      {"cs101.pdf", "", "CS 101"},
      {"cs101_notes.pdf", "", "CS 101"},          // underscores become spaces in the name
      {"notes.pdf", "CS101_notes", std::nullopt},  // but not in the text
      {"notes.pdf", "cs 101", std::nullopt},       // the text is not upper-cased
      {"notes.pdf", "FALL 2024\nROOM 1234\nSpring 2024", std::nullopt},
      {"notes.pdf", "Prerequisite: MATH 1010\n", std::nullopt},
      {"notes.pdf", "Pre-Requisites: MATH 1010\nCo-requisite: PHYS 2010", std::nullopt},
      {"notes.pdf", "Prerequisite: CHEM 1010\nCHEM 1210 General Chemistry", "CHEM 1210"},
      {"notes.pdf", "Prerequisite: MATH 1010\nMATH 1010 is reviewed", "MATH 1010"},
      {"BIO 101 outline.pdf", "CHEM 110\nCHEM 110", "BIO 101"},  // weight 2 each: the name's position wins
      {"notes.pdf", "intro\nPHYS 201\nMATH 100", "PHYS 201"},
      {"notes.pdf", "MATH 100 and PHYS 201", "MATH 100"},
      {"notes.pdf", "PHYS 201\nMATH 100\nMATH 100", "MATH 100"},
      {"notes.pdf", repeat("a", 4000) + "\nCS 101", std::nullopt},  // after the first 4000 characters
      {"notes.pdf", repeat("é", 3990) + "\nCS 101", "CS 101"},       // characters, not bytes
      {"notes.pdf", "CHEM 101L Lab", "CHEM 101L"},
      {"notes.pdf", "BIO 1A\nBIO 1A", "BIO 1A"},
      {"notes.pdf", "BIO 1A", std::nullopt},
      {"notes.pdf", "BIO 1A\nBIO 1A\nBIO 1A\nCHEM 101", "CHEM 101"},
      {"notes.pdf", "XY 1A\nAB 2B\nXY 1A\nAB 2B", "XY 1A"},  // equal short counts: first seen
      {"notes.pdf", "FALL 1A\nFALL 1A", std::nullopt},
      // Ignored matches keep their numbers: ZZ 999 is match 10 of line 0 (position 1010), BB 100
      // match 0 of line 1 (1010 too); the bytewise smaller code wins.
      {"notes.pdf", repeat("FALL 2024 ", 10) + "ZZ 999\nBB 100", "BB 100"},
      {"notes.pdf", "no code at all", std::nullopt},
      {"notes.pdf", "Line one\r\nECON 2010\r\n", "ECON 2010"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_course_code(c.name, c.text), c.expected) << c.name << " | " << c.text.substr(0, 60);
}

TEST(TrimTitleMarks, BothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  \u201CIntro\u201D ", "Intro"}, {"-- * Title | ", "Title"}, {"\u2013 A \u2014", "A"}, {"::", ""}, {"a.b", "a.b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_title_marks(input), expected) << input;
}

TEST(CleanTitleCandidate, Filter) {
  const struct {
    std::string text;
    Maybe code;
    Maybe expected;
  } cases[] = {
      {"Math", std::nullopt, "Math"},
      {"Art", std::nullopt, std::nullopt},  // 3 bytes
      {"CS 101: Data Structures", std::nullopt, "Data Structures"},
      {"CS 101", "CS 101", std::nullopt},   // a leading code with nothing after stays, then looks like the code
      {"cs101", "CS 101", std::nullopt},
      {"BIO 1A", std::nullopt, std::nullopt},
      {"Biology 101 Course Syllabus", std::nullopt, "Biology 101"},
      {"Maritime Law", std::nullopt, std::nullopt},
      {"Department of Mathematics", std::nullopt, std::nullopt},
      {"Welcome to Biology", std::nullopt, std::nullopt},
      {"University of Example", std::nullopt, std::nullopt},
      {"Springfield Technical College", std::nullopt, std::nullopt},
      {"Fall 2024", std::nullopt, std::nullopt},
      {"Biology 20245", std::nullopt, "Biology 20245"},  // not a whole year
      {"Introduction to", std::nullopt, std::nullopt},
      {"Readings from", std::nullopt, std::nullopt},
      {repeat("x", 91), std::nullopt, std::nullopt},
      {repeat("a ", 13), std::nullopt, std::nullopt},
      {"1234 5678", std::nullopt, std::nullopt},  // no letter
      {"Ancient Rome", std::nullopt, "Ancient Rome"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_title_candidate(c.text, c.code), c.expected) << c.text;
}

TEST(DetectCourseTitle, Passes) {
  const struct {
    std::string text;
    Maybe code;
    Maybe expected;
  } cases[] = {
      {"Course Title: Introduction to Biology", std::nullopt, "Introduction to Biology"},
      {"Course Name:\nOrganic Chemistry", std::nullopt, "Organic Chemistry"},
      {"Course Name:\nPsychology", std::nullopt, "Psychology"},  // no dangling check after a label
      {"Course Name: Room 5\nFall 2024\nGeology", std::nullopt, "Geology"},
      {"Course Name: Room 5\nFall 2024\nRoom 12\nGeology", std::nullopt, std::nullopt},  // only the next two lines
      {"Syllabus for Organic Chemistry I", std::nullopt, "Organic Chemistry I"},
      {"Introduction to Psychology Syllabus", std::nullopt, "Introduction to Psychology"},
      {"Syllabus for Psychology", std::nullopt, "Psychology"},
      {"Psychology Syllabus\nFall 2024", std::nullopt, std::nullopt},  // one word after the plain branch
      {"Spring 2025\nCS 101 \u2013 Data Structures", "CS 101", "Data Structures"},
      {"Spring 2025\nCS101: Data Structures", "CS 101", "Data Structures"},
      {"CS 101", "CS 101", std::nullopt},
      {"İİ Course Title: Organic Chemistry", std::nullopt, "Organic Chemistry"},  // İ grows when lower-cased
      {"İİ syllabus for Cell Biology", std::nullopt, "Cell Biology"},
      // The upper-cased line changes length (ı → I): the code pass passes it over.
      {"Kırmızı CS 101 Data Structures", "CS 101", "Kırmızı CS 101 Data Structures"},
      {"Straße CS 101 Data Structures", "CS 101", "Data Structures"},  // ß → SS keeps the length
      {"Maritime History Seminar", std::nullopt, std::nullopt},
      {"Fall 2024\nRoom 101\nhttp://example.edu", "BIO 101", std::nullopt},
      {"\n\n   Modern European History   \n", std::nullopt, "Modern European History"},
      // A following line is tried whole, its own label included.
      {"Course Title: Fall 2024\nCourse Name: Genetics and Evolution", std::nullopt, "Course Name: Genetics and Evolution"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_course_title(c.text, c.code), c.expected) << c.text;
}

TEST(DetectCourseTitle, OnlyTheFirstSixtyLines) {
  const std::string text = repeat("2024\n\n", 60) + "Marine Ecology";
  EXPECT_EQ(detect_course_title(text, std::nullopt), std::nullopt);
  EXPECT_EQ(detect_course_title(repeat("2024\n\n", 59) + "Marine Ecology", std::nullopt), "Marine Ecology");
}

}  // namespace
}  // namespace tw::auto_import
