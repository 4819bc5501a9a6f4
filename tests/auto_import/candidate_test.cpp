// The check of one changed or opened file on real files: what is read, and what is never opened.
#include "auto_import/candidate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

// Runs detect_candidate on real files in a temporary folder, first to see which paths are accepted
// and then how much of a long PDF is read. Files of an exact size are made by writing an empty
// file and stretching it with truncate, so even the 50 MiB cases need no content written. Such
// files hold no valid document, yet those that pass the checks still give a candidate.
void sized_file(const fs::path& file, std::uint64_t size) {
  test_files::write_bytes(file, "");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
}

TEST(DetectCandidate, ReadsOnlyRegularDocumentsWithinTheBounds) {
  test_files::TempFolder root;
  sized_file(root / "small.pdf", 1'023);
  sized_file(root / "min.pdf", 1'024);
  sized_file(root / "max.pdf", 52'428'800);
  sized_file(root / "over.pdf", 52'428'801);
  fs::create_directories(root / "folder.pdf");
  // The link points at a file that is accepted under its own name, so its refusal comes from being
  // a link and not from size or extension.
  fs::create_symlink(root / "min.pdf", root / "link.pdf");
  ASSERT_EQ(::mkfifo((root / "pipe.pdf").c_str(), 0600), 0);  // opening it would block
  sized_file(root / "notes.final.docx", 2'000);
  sized_file(root / "archive.pdf.zip", 2'000);
  sized_file(root / "README", 2'000);
  sized_file(root / "file.", 2'000);
  sized_file(root / "Syllabus.PDF", 2'000);
  sized_file(root / "Invoice 2023.pdf", 2'000);
  sized_file(root / "slides.pptx.part", 2'000);
  sized_file(root / "old.pptx", 2'000);
  test_files::set_modified_ms(root / "old.pptx", -86'400'000);  // 1969

  // Both size bounds are inclusive: 1024 and 52428800 pass, one byte less or more does not. Only
  // the last extension counts, and it is returned in lower case. "Invoice 2023.pdf" has the same
  // size and type as "Syllabus.PDF", so its name alone rules it out.
  const struct {
    fs::path path;
    std::optional<std::string> ext;  // none: no candidate
  } cases[] = {
      {root / "small.pdf", std::nullopt},
      {root / "min.pdf", "pdf"},
      {root / "max.pdf", "pdf"},
      {root / "over.pdf", std::nullopt},
      {root / "folder.pdf", std::nullopt},
      {root / "link.pdf", std::nullopt},
      {root / "link.pdf/", std::nullopt},
      {root / "pipe.pdf", std::nullopt},
      {root / "notes.final.docx", "docx"},
      {root / "archive.pdf.zip", std::nullopt},
      {root / "README", std::nullopt},
      {root / "file.", std::nullopt},
      {root / "Syllabus.PDF", "pdf"},
      {root / "Invoice 2023.pdf", std::nullopt},
      {root / "slides.pptx.part", std::nullopt},
      {root / "missing.pdf", std::nullopt},
      {root / "old.pptx", "pptx"},
      {root / "min.pdf" / "..", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = detect_candidate(c.path, "Docs");
    EXPECT_EQ(got ? std::optional(got->ext) : std::nullopt, c.ext) << c.path;
  }
  const auto old = detect_candidate(root / "old.pptx", "Docs");
  ASSERT_TRUE(old);
  // A modification time before 1970 is raised to 0 instead of staying negative.
  EXPECT_EQ(old->modified_ms, 0);
  EXPECT_EQ(old->folder, "Docs");
  EXPECT_EQ(old->name, "old.pptx");
  EXPECT_EQ(old->size, 2'000u);
}

TEST(DetectCandidate, ReadsTenPagesOfText) {
  test_files::TempFolder root;
  std::vector<std::vector<std::string>> pages;
  // The x right after the number closes the marker, so a search for "Page 10x" matches that page
  // alone.
  for (int page = 1; page <= 12; ++page) pages.push_back({"Page " + std::to_string(page) + std::string(200, 'x')});
  test_files::write_pdf(root / "long.pdf", pages);
  const auto got = detect_candidate(root / "long.pdf", "");
  ASSERT_TRUE(got);
  // The page count covers the whole document even though the text stops after page ten.
  EXPECT_EQ(got->pages, 12u);
  EXPECT_NE(got->text.find("Page 10x"), std::string::npos);
  EXPECT_EQ(got->text.find("Page 11x"), std::string::npos);
}

}  // namespace
}  // namespace tw::auto_import
