/*
 * Checks how a scanned file becomes an analysis: its name and text are scored as a syllabus, its
 * bytes are hashed and its path gives it an id. The scoring and hashing functions are tested alone
 * first, then analyse_file, which combines them, runs on files written to a temporary folder.
 * Expected digests come from hashing the same bytes in memory, so reading from disk is compared
 * with a direct hash.
 */
#include "auto_import/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "auto_import/fingerprint.hpp"
#include "core/encoding.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

std::string hex_sha256(const std::string& bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(std::span(digest.data(), digest.size()));
}

// The rows add up separate cues: 0.5 or 0.3 for the name, 0.25 for the word syllabus in the text
// and 0.08 for each other cue word. The row expecting 1.0 would reach 0.5 + 0.25 + 4 * 0.08 =
// 1.07, so the sum is capped. At 40 pages the score stands; at 41 it drops to zero whatever the
// cues.
TEST(SyllabusScore, CuesAndWeights) {
  const std::string six = "office hours, grading, attendance, midterm, final exam, textbook";
  const std::string five = "office hours, grading, attendance, midterm, final exam";
  const struct {
    std::string name, text;
    std::uint32_t pages;
    float expected;
  } cases[] = {
      {"syllabus.pdf", "", 0, 0.5f},
      {"mysyllabus.pdf", "", 0, 0.5f},  // a substring of a longer word counts in the name
      {"notes_outline.pdf", "", 0, 0.3f},
      {"Course Info.docx", "", 0, 0.3f},
      {"notes_outline.pdf", "grading and the midterm", 0, 0.3f + 0.16f},
      {"notes.pdf", six, 0, 0.48f},
      {"notes.pdf", five, 0, 0.4f},
      {"notes.pdf", "prerequisites", 0, 0.08f},
      {"notes.pdf", "prerequisite; prerequisites", 0, 0.16f},
      {"notes.pdf", "the syllabus", 0, 0.25f},
      {"notes.pdf", "mysyllabus", 0, 0},  // a whole word in the text
      {"syllabus.pdf", "syllabus: grading, midterm, attendance, textbook", 0, 1.0f},
      {"syllabus.pdf", "", 40, 0.5f},
      {"syllabus.pdf", six, 41, 0},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(syllabus_score(c.name, c.text, c.pages), c.expected) << c.name << " | " << c.text;
  // These pin the limit between 0.4, which is not enough, and 0.3 + 0.16 = 0.46, which is. NaN
  // must count as not found.
  EXPECT_TRUE(is_found_score(syllabus_score("notes.pdf", six, 0)));
  EXPECT_FALSE(is_found_score(syllabus_score("notes.pdf", five, 0)));
  EXPECT_TRUE(is_found_score(syllabus_score("outline.pdf", "grading, midterm", 0)));
  EXPECT_FALSE(is_found_score(std::nanf("")));
}

TEST(Fingerprint, ContentDigestAndPathId) {
  test_files::TempFolder folder;
  test_files::write_bytes(folder / "empty", "");
  EXPECT_EQ(sha256_file(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // One file is exactly this long and the next has four bytes more, so both a full block and a
  // short tail are covered.
  const std::string block(262'144, 'q');
  test_files::write_bytes(folder / "block", block);
  EXPECT_EQ(sha256_file(folder / "block"), hex_sha256(block));
  test_files::write_bytes(folder / "longer", block + "tail");
  EXPECT_EQ(sha256_file(folder / "longer"), hex_sha256(block + "tail"));
  EXPECT_EQ(sha256_file(folder / "missing"), std::nullopt);

  // Neither file exists here: the id depends on the path alone.
  EXPECT_EQ(file_id(folder / "a.pdf"), file_id(folder / "a.pdf"));
  EXPECT_NE(file_id(folder / "a.pdf"), file_id(folder / "b.pdf"));
  EXPECT_EQ(file_id("/x/a.pdf"), hex_sha256("/x/a.pdf").substr(0, 16));
  // A byte that is not valid UTF-8 is replaced by U+FFFD, the bytes EF BF BD, before the path is
  // hashed.
  EXPECT_EQ(file_id("/x/\xff.pdf"), hex_sha256("/x/\xef\xbf\xbd.pdf").substr(0, 16));
}

TEST(AnalyseFile, ReadsScoresAndFingerprints) {
  test_files::TempFolder folder;
  const std::string junk(2000, 'j');
  test_files::write_bytes(folder / "syllabus.docx", junk);
  test_files::write_bytes(folder / "copy/syllabus.docx", junk);
  const ScannedFile file{folder / "syllabus.docx", "syllabus.docx", "docx", "Docs", 2000, 1234};
  const auto analysis = analyse_file(file, 3, 6000);
  ASSERT_TRUE(analysis);
  EXPECT_FLOAT_EQ(analysis->score, 0.5f);  // unreadable content: scored by its name alone
  EXPECT_EQ(analysis->text, "");
  EXPECT_EQ(analysis->pages, 0u);
  EXPECT_EQ(analysis->code, std::nullopt);
  EXPECT_EQ(analysis->title, std::nullopt);
  EXPECT_EQ(analysis->sha256, hex_sha256(junk));
  EXPECT_EQ(analysis->id, file_id(file.path));
  EXPECT_EQ(analysis->folder, "Docs");
  EXPECT_EQ(analysis->modified_ms, 1234);
  EXPECT_TRUE(analysis->copies.empty());

  // Same bytes at another path: the digest matches, which lets copies be recognised, while the id
  // differs.
  ScannedFile copy = file;
  copy.path = folder / "copy/syllabus.docx";
  const auto other = analyse_file(copy, 3, 6000);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->sha256, analysis->sha256);
  EXPECT_NE(other->id, analysis->id);

  // A file that has vanished since the scan gives no analysis, unlike an unreadable one, which is
  // still scored by name.
  ScannedFile gone = file;
  gone.path = folder / "removed.docx";
  EXPECT_FALSE(analyse_file(gone, 3, 6000).has_value());
}

TEST(AnalyseFile, DetectsCodeAndTitleOnlyWhenFound) {
  test_files::TempFolder folder;
  test_files::write_docx(folder / "notes.docx", test_files::docx_document(test_files::docx_paragraphs({"CS 101 Data Structures"})));
  const ScannedFile file{folder / "notes.docx", "notes.docx", "docx", "", 2000, 0};
  const auto plain = analyse_file(file, 3, 6000);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "CS 101 Data Structures\n");
  EXPECT_EQ(plain->code, std::nullopt);

  ScannedFile syllabus = file;
  // The path and content stay the same and just the name changes. That lifts the score from 0 to
  // 0.5, and only then are code and title filled in.
  syllabus.name = "syllabus.docx";
  const auto found = analyse_file(syllabus, 3, 6000);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->code, "CS 101");
  EXPECT_EQ(found->title, "Data Structures");
}

}  // namespace
}  // namespace tw::auto_import
