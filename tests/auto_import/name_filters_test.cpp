/*
 * Checks the filters that set unfinished downloads, paperwork, skipped folders and project folders
 * apart from the rest. The first three judge a name alone and run over tables in which near misses
 * stand beside the names to be caught. The last looks inside a folder, so its test builds real
 * ones on disk.
 */
#include "auto_import/name_filters.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace tw::auto_import {
namespace {

// The ending counts whatever its case, but only after a dot, so plain "tmp" and "part" pass. The
// prefix must be "~$"; a lone "~" is not enough.
TEST(IsTempDownload, HiddenLockAndUnfinishedNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Lecture 3.pdf.crdownload", true}, {"Slides.PART", true}, {"notes.tmp", true}, {"~$Week1.docx", true},
      {".hidden.pdf", true},              {"a.partial", true},   {"b.download", true}, {"tmp", false},
      {"Syllabus.pdf", false},            {"", false},           {"~Week1.docx", false}, {"part", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_temp_download(name), expected) << name;
}

// Hyphens and underscores separate words just as spaces do. A listed word counts even in a
// harmless title, as "Order of operations.pdf" shows.
TEST(IsJunkName, PaperworkWordsAsWholeWords) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Invoice 2023.pdf", true},       {"Bank Statement March.pdf", true}, {"CV.docx", true},
      {"W2.pdf", true},                 {"W-2 Form.pdf", true},             {"1099-MISC.pdf", true},
      {"Boarding-Pass.pdf", true},      {"Order of operations.pdf", true},  {"my_cover_letter.docx", true},
      {"Taxonomy lecture.pdf", false},  {"Résumé.docx", false},             {"Syllabus.pdf", false},
      {"Billing theory.pdf", false},    {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_junk_name(name), expected) << name;
}

// Case is ignored and a listed name must be the whole name: "Windows" is skipped, "windows old" is
// not. Endings such as ".app" and a leading dot are enough by themselves.
TEST(IsSkippedDirName, ExcludedNamesAndSuffixes) {
  const std::pair<std::string_view, bool> cases[] = {
      {".git", true},          {".venv", true},        {".cache", true},        {"Temp", true},
      {"TMP", true},           {"MyApp.APP", true},    {"Foo.Bundle", true},    {"Windows", true},
      {"Program Files", true}, {"Node_Modules", true}, {"Photos Library.photoslibrary", true},
      {"temporary", false},    {"tmpfiles", false},    {"windows old", false},  {"programs", false},
      {"builds", false},       {"my venv", false},     {"Library Books", false}, {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_skipped_dir_name(name), expected) << name;
}

TEST(IsProjectDir, MarkersAsFilesOrFolders) {
  test_files::TempFolder root;
  test_files::write_bytes(root / "worktree/.git", "gitdir: elsewhere\n");  // a file, as worktrees have
  // A folder with a marker's name counts as well, so only the name has to exist, not a certain
  // kind of entry.
  std::filesystem::create_directories(root / "node/package.json");
  test_files::write_bytes(root / "python/setup.py", "");
  test_files::write_bytes(root / "python/requirements.txt", "");
  std::filesystem::create_directories(root / "plain");
  EXPECT_TRUE(is_project_dir(root / "worktree"));
  EXPECT_TRUE(is_project_dir(root / "node"));
  // Python's setup files are not markers, so such a folder is not taken for a project.
  EXPECT_FALSE(is_project_dir(root / "python"));
  EXPECT_FALSE(is_project_dir(root / "plain"));
  // A folder that does not exist answers false and does not throw.
  EXPECT_FALSE(is_project_dir(root / "missing"));
}

}  // namespace
}  // namespace tw::auto_import
