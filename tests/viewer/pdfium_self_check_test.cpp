// The start-up PDFium check: its lines on standard error and the preview it writes beside the file.
// Each case runs in a child process, as the load it reports happens once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/pdfium_dir.hpp"
#include "pdfium_test_support.hpp"
#include "support/command_calls.hpp"
#include "viewer/pdfium_self_check.hpp"

namespace tw::viewer {
namespace {

namespace fs = std::filesystem;

class PdfiumSelfCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dir = fs::canonical(tw::test::make_temp_dir("tw-pdfium-check"));
    test::write_file(dir / "a.pdf", test::pdf_with_page_sizes({{612, 792}}));
    test::write_file(dir / "plain", test::pdf_with_page_sizes({{612, 792}}));
    test::write_file(dir / "notes.pdf", "just some words\n");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// In the child (which made its own folder): the check on `dir / value`, with or without the
// stand-in; exits 0 when the preview named `preview` was written beside it, or none was expected.
[[noreturn]] void run_check(const fs::path& dir, const std::string& value, bool with_library, const std::string& preview) {
  unsetenv("TW_PDFIUM_DIR");
  if (with_library) set_pdfium_resource_dir(test::stand_in_pdfium_dir());
  pdfium_self_check((dir / value).string());
  std::error_code ec;
  const bool written = preview.empty() || fs::file_size(dir / preview, ec) > 0;
  fs::remove_all(dir, ec);
  _exit(written ? 0 : 1);
}

TEST_F(PdfiumSelfCheck, ReportsTheLoadAndDrawsPageOneBesideTheFile) {
  const std::string found = "\\[pdfium\\] dir=" + test::stand_in_pdfium_dir().string() + " loaded=true\n";
  EXPECT_EXIT(run_check(dir, "a.pdf", true, "a.preview.jpg"), ::testing::ExitedWithCode(0),
              "^" + found + "\\[pdfium\\] page 1 drawn: /[^\n]*/a\\.preview\\.jpg \\([0-9]+ bytes\\)\n$");
  EXPECT_EXIT(run_check(dir, "plain", true, "plain.preview.jpg"), ::testing::ExitedWithCode(0),
              "page 1 drawn: /[^\n]*/plain\\.preview\\.jpg \\(");
  EXPECT_EXIT(run_check(dir, "notes.pdf", true, ""), ::testing::ExitedWithCode(0),
              "^" + found + "\\[pdfium\\] the file isn't a readable PDF\n$");
  EXPECT_EXIT(run_check(dir, "", true, ""), ::testing::ExitedWithCode(0), "^" + found + "$");
  EXPECT_EXIT(run_check(dir, "a.pdf", false, ""), ::testing::ExitedWithCode(0),
              "^\\[pdfium\\] dir=none loaded=false\n\\[pdfium\\] PDFium is not installed\n$");
}

}  // namespace
}  // namespace tw::viewer
