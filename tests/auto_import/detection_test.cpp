// Detection over whole documents made here: name and content to page count, found or not, course
// code and title, each worked out by hand from the rules.
#include <gtest/gtest.h>

#include <functional>

#include "auto_import/analysis.hpp"
#include "auto_import/scan.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;
using Maybe = std::optional<std::string>;
using test_files::Packing;

// Builds the properties part that gives a docx its page count. Rows that write a docx without it
// expect 0 pages.
std::string app_pages(int pages) {
  return "<?xml version=\"1.0\"?><Properties><Pages>" + std::to_string(pages) + "</Pages></Properties>";
}

// A first page of `lines` followed by `blank` empty pages.
std::vector<std::vector<std::string>> pages_after(const std::vector<std::string>& lines, int blank) {
  // The first page is included in the count: 39 blank pages make a file of 40 pages, which is
  // expected to be found, and 40 make 41, which is not. The two rows using this differ otherwise
  // only in the course number, so they pin the limit.
  std::vector<std::vector<std::string>> pages(1 + blank);
  pages.front() = lines;
  return pages;
}

// A body larger than its 8 MiB cap, cut inside a two-byte character, after the given paragraphs.
std::string body_cut_inside_a_character(const std::vector<std::string>& lines) {
  constexpr std::size_t kCap = 8'388'608;
  // The document is cut before its closing body tag so that one more paragraph can be opened. The
  // filler then stops one byte short of the cap, leaving the first byte of the two-byte character
  // as the last byte inside it and the second byte just outside.
  const std::string head = test_files::docx_document(test_files::docx_paragraphs(lines)).substr(
                               0, test_files::docx_document(test_files::docx_paragraphs(lines)).find("</w:body>")) +
                           "<w:p><w:r><w:t>";
  return head + std::string(kCap - head.size() - 1, 'a') + "\xc3\xa9</w:t></w:r></w:p></w:body></w:document>";
}

// One document and its expected analysis. `make` writes the file at the path it is given, and an
// absent code or title means that none may be reported.
struct Row {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::uint32_t pages;
  bool found;
  Maybe code;
  Maybe title;
};

TEST(Detection, DocumentsMadeByTheTests) {
  // Declared before the rows because two of them capture it by reference to write their
  // unencrypted source files.
  test_files::TempFolder folder;
  const Row rows[] = {
      {"Chem notes.docx",
       [](const fs::path& f) {
         // The trailing word "Syllabus" is not part of the expected title, and the prerequisite's
         // code further down does not displace the course's own.
         test_files::write_docx(f,
                          test_files::docx_document(test_files::docx_paragraphs(
                              {"CHEM 2410 Organic Chemistry I Syllabus", "Instructor: Dr. Rivera",
                               "Prerequisite: CHEM 1010", "Office hours: Tuesday", "Grading: two exams",
                               "Midterm in week 6"})),
                          app_pages(3));
       },
       3, true, "CHEM 2410", "Organic Chemistry I"},
      {"syllabus.docx",
       [](const fs::path& f) {
         // The label stands alone on its line, so the title comes from the line after it. "Section
         // 2" must not be taken for a course code.
         test_files::write_docx(f, test_files::docx_document(test_files::docx_paragraphs({"Course Name:", "Cell Biology", "Section 2"})),
                          app_pages(2));
       },
       2, true, std::nullopt, "Cell Biology"},
      {"ECON outline.pptx",
       [](const fs::path& f) {
         // The slides are passed out of order. Slide 1 must be read first, or the heading on slide
         // 10, which has the same code, would supply "Exam Review Topics" as the title.
         test_files::write_pptx(f, {{10, {"ECON 1010: Exam Review Topics", "Final exam"}},
                              {2, {"Grading", "Attendance", "Week 1: Supply and Demand"}},
                              {1, {"ECON 1010: Principles of Microeconomics"}}});
       },
       3, true, "ECON 1010", "Principles of Microeconomics"},
      // The prerequisite's line is passed over, so its code cannot win by coming first; the code
      // pass then takes the title from the own code's line.
      {"chem_syllabus.pdf",
       [](const fs::path& f) {
         test_files::write_pdf(f, {{"Prerequisite: CHEM 1010", "CHEM 2410 Organic Chemistry I", "Instructor: Dr. Rivera",
                              "Office hours: Monday"},
                             {"Grading", "Final exam: May 4"}});
       },
       2, true, "CHEM 2410", "Organic Chemistry I"},
      {"BIO 101 syllabus.pdf", [](const fs::path& f) { test_files::write_pdf(f, pages_after({"BIO 101 Cell Biology"}, 39)); },
       40, true, "BIO 101", "Cell Biology"},
      {"BIO 102 syllabus.pdf", [](const fs::path& f) { test_files::write_pdf(f, pages_after({"BIO 102 Cell Biology"}, 40)); },
       41, false, std::nullopt, std::nullopt},
      {"syllabus.pdf",
       [&](const fs::path& f) {
         // The source is written under a name of its own and then encrypted with an empty user
         // password. Such a file opens without asking, so its page and title are read as usual.
         test_files::write_pdf(folder / "plain-1.pdf", {{"Course Title: Genetics", "Grading"}});
         test_files::encrypt_pdf(folder / "plain-1.pdf", f, "");
       },
       1, true, std::nullopt, "Genetics"},
      {"locked syllabus.pdf",
       [&](const fs::path& f) {
         // With a real user password nothing can be read: the page count is 0, and the code and
         // title stay absent although the text has both. The file is still found, on its name
         // alone.
         test_files::write_pdf(folder / "plain-2.pdf", {{"Course Title: Genetics", "BIO 300 Genetics"}});
         test_files::encrypt_pdf(folder / "plain-2.pdf", f, "user-secret");
       },
       0, true, std::nullopt, std::nullopt},
      {"notes.docx",
       [](const fs::path& f) {
         test_files::write_docx(f, body_cut_inside_a_character({"Course Syllabus", "BIO 2010 Cell Biology", "Office hours",
                                                          "Grading", "Attendance", "Midterm"}));
       },
       0, true, "BIO 2010", "Cell Biology"},
      {"Lecture 3 notes.docx",
       [](const fs::path& f) {
         // A course code in the text is not enough to be found, and the code is then not reported
         // either. The last row is the opposite case: its name is enough, while "Fall 2024" gives
         // neither code nor title.
         test_files::write_docx(f, test_files::docx_document(test_files::docx_paragraphs({"BIOL 1500", "Photosynthesis"})));
       },
       0, false, std::nullopt, std::nullopt},
      {"Biology syllabus.pptx", [](const fs::path& f) { test_files::write_pptx(f, {{1, {"Fall 2024"}}}); }, 1, true,
       std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    const fs::path file = folder / row.name;
    // The file must exist before the next step, which reads its size. It is written under the
    // row's own name because the name counts towards the score.
    row.make(file);
    // Drops the leading dot, since the extension is passed without it.
    const std::string ext = file.extension().string().substr(1);
    const auto analysis =
        analyse_file(ScannedFile{file, row.name, ext, "Docs", fs::file_size(file), 0}, SCAN_PAGE_LIMIT, SCAN_TEXT_LIMIT);
    // A result is required for each row, even the locked file: text that cannot be read lowers
    // what is known but does not make the analysis fail.
    ASSERT_TRUE(analysis) << row.name;
    EXPECT_EQ(analysis->pages, row.pages) << row.name;
    EXPECT_EQ(is_found_score(analysis->score), row.found) << row.name << " scored " << analysis->score;
    EXPECT_EQ(analysis->code, row.code) << row.name;
    EXPECT_EQ(analysis->title, row.title) << row.name;
  }
}

}  // namespace
}  // namespace tw::auto_import
