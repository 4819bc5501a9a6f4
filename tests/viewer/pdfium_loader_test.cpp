// Finding and loading the PDFium library. The outcome is kept for the life of a process, so every case
// runs in a child process of its own (re-executing this test program).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "core/pdfium_dir.hpp"
#include "json/json.hpp"
#include "pdfium_test_support.hpp"
#include "support/command_calls.hpp"
#include "viewer/page_previews.hpp"
#include "viewer/pdfium_commands.hpp"
#include "viewer/pdfium_library.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

namespace fs = std::filesystem;

struct LoaderCase {
  const char* name;
  std::optional<std::string> env_dir;  // TW_PDFIUM_DIR, absent when none
  bool resource_dir;                   // the resource folder holds the stand-in
  std::string cwd;                     // the working directory
  std::string found;                   // pdfium_find_dir, "none" when it finds nothing
  std::string outcome;                 // "loaded", or the error text's start
};

// In the child: prints what differs from the case and exits 0 when nothing does.
[[noreturn]] void run_loader_case(const LoaderCase& c) {
  c.env_dir ? setenv("TW_PDFIUM_DIR", c.env_dir->c_str(), 1) : unsetenv("TW_PDFIUM_DIR");
  if (c.resource_dir) set_pdfium_resource_dir(test::stand_in_pdfium_dir());
  if (!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) _exit(3);
  const auto found = pdfium_find_dir();
  const std::string found_text = found ? found->string() : "none";
  const auto& first = pdfium();
  const std::string outcome = first ? "loaded" : first.error();
  bool ok = found_text == c.found && outcome.starts_with(c.outcome);
  // A second access answers the same, even when a good library is named now.
  setenv("TW_PDFIUM_DIR", test::stand_in_pdfium_dir().c_str(), 1);
  const auto& second = pdfium();
  ok = ok && (second ? std::string("loaded") : second.error()) == outcome;
  if (!ok) std::fprintf(stderr, "found %s, outcome %s\n", found_text.c_str(), outcome.c_str());
  _exit(ok ? 0 : 1);
}

class PdfiumLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scratch = fs::canonical(tw::test::make_temp_dir("tw-pdfium-loader"));
  }
  void TearDown() override { fs::remove_all(scratch); }
  fs::path scratch;
};

TEST_F(PdfiumLoading, CandidatesAndOutcomes) {
  const std::string stand_in = test::stand_in_pdfium_dir().string();
  const std::string incomplete = test::incomplete_pdfium_dir().string();
  const fs::path without = scratch / "without";
  const fs::path with_folder = scratch / "folder";
  const fs::path damaged = scratch / "damaged";
  const fs::path hostile_cwd = scratch / "cwd";
  fs::create_directories(without);
  fs::create_directories(with_folder / "libpdfium.so");
  fs::create_directories(damaged);
  test::write_file(damaged / "libpdfium.so", "not a library");
  fs::create_directories(hostile_cwd);
  fs::copy_file(incomplete + "/libpdfium.so", hostile_cwd / "libpdfium.so");

  const std::string missing_entry = "PDFium could not be loaded: the library has no entry point FPDF_GetFormType";
  const LoaderCase cases[] = {
      {"the named folder lacks the library", without.string(), true, "", stand_in, "loaded"},
      {"the library's name is a folder", with_folder.string(), true, "", stand_in, "loaded"},
      {"the named folder comes first", stand_in, false, "", stand_in, "loaded"},
      {"an empty value never searches the working directory", "", true, hostile_cwd.string(), stand_in, "loaded"},
      {"a relative value is ignored", ".", true, hostile_cwd.string(), stand_in, "loaded"},
      {"an empty value and no resource folder", "", false, hostile_cwd.string(), "none", kPdfiumNotInstalled},
      {"a missing entry point", incomplete, true, "", incomplete, missing_entry},
      {"a damaged library is not passed over", damaged.string(), true, "", damaged.string(), "PDFium could not be loaded: "},
      {"nothing anywhere", std::nullopt, false, "", "none", kPdfiumNotInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(run_loader_case(c), ::testing::ExitedWithCode(0), "");
  }
}

// Without PDFium both commands answer "unsupported", whatever their arguments and even for a page
// whose preview is cached.
[[noreturn]] void run_without_pdfium(const fs::path& pdf) {
  unsetenv("TW_PDFIUM_DIR");
  auto answer = [](std::string_view name, const nlohmann::json& args) {
    auto reply = test::call_bytes(pdfium_commands(), name, args);
    return reply ? std::string("bytes") : reply.error();
  };
  const bool ok = answer("pdf_page_image", {{"path", pdf.string()}, {"page", 1}, {"width", 300}}) == "unsupported" &&
                  answer("pdf_page_image", {{"path", "/nowhere.pdf"}, {"page", 0}, {"width", 0}}) == "unsupported" &&
                  answer("pdf_page_previews", {{"path", pdf.string()}, {"pages", {1}}}) == "unsupported" &&
                  answer("pdf_page_image", {{"path", pdf.string()}, {"page", -1}, {"width", 300}}) != "unsupported";
  _exit(ok ? 0 : 1);
}

TEST_F(PdfiumLoading, WithoutTheLibraryTheCommandsAnswerUnsupported) {
  test::DataFolder data;
  const auto pdf = data.app() / "a.pdf";
  test::write_file(pdf, test::pdf_with_page_sizes({{612, 792}}));
  // A preview of page 1 as if cached earlier.
  const auto cached = data.app() / kPreviewRootName / test::preview_folder_name(pdf);
  fs::create_directories(cached);
  test::write_file(cached / "1.jpg", "cached");
  EXPECT_EXIT(run_without_pdfium(pdf), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw::viewer
