// The program started with TW_PDFIUM_CHECK: the start-up check finds the PDFium library beside the
// program and draws page 1 of the named file next to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "leafmill/pdf_from_objects.hpp"
#include "support/program_path.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the program with TW_PDFIUM_CHECK naming a one-page PDF built here, then compares its
// stderr with the preview file on disk. The child's data and runtime folders lie under a temporary
// folder named by process id, and the inner block ends the child object's life before that folder
// is removed.
TEST(PdfiumStartCheck, PrintsTheLibraryFolderAndDrawsPageOne) {
  const auto dir = fs::temp_directory_path() / ("tarnwell-pdfium-" + std::to_string(getpid()));
  fs::create_directories(dir / "run");
  std::ofstream(dir / "a.pdf", std::ios::binary) << leafmill_test::pdf_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       "<< /Length 24 >>\nstream\n1 0 0 rg 0 0 306 396 re f\nendstream"});
  {
    test::ChildProcess program({tw::test::program_path("tarnwell")},
                               {{"APPDATA", (dir / "roaming").string()},
                                {"LOCALAPPDATA", (dir / "local").string()},
                                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                {"TW_PDFIUM_CHECK", (dir / "a.pdf").string()},
                                {"TW_PDFIUM_DIR", std::nullopt},
                                {"ASAN_OPTIONS", "detect_leaks=0"},
                                {"NO_AT_BRIDGE", "1"}});
    const auto drawn_line = [&] { return program.stderr_text().find("[pdfium] page 1 drawn") != std::string::npos; };
    // Up to 1200 sleeps of 50 ms, about 60 s, cut short once the line appears or the child exits,
    // so a crash at start does not cost the full wait.
    for (int i = 0; i < 1200 && !drawn_line() && !program.wait_for(0ms); ++i) std::this_thread::sleep_for(50ms);
    const std::string text = program.stderr_text();
    // file_size throws when the file is missing; with 0 instead, the checks below fail and print
    // the child's stderr.
    const auto size = fs::exists(dir / "a.preview.jpg") ? fs::file_size(dir / "a.preview.jpg") : 0;
    EXPECT_NE(text.find("[pdfium] dir=" + tw::test::program_path("pdfium") + " loaded=true\n"), std::string::npos) << text;
    // The byte count printed must equal the file's size on disk.
    EXPECT_NE(text.find("[pdfium] page 1 drawn: " + (dir / "a.preview.jpg").string() + " (" + std::to_string(size) + " bytes)\n"),
              std::string::npos)
        << text;
    EXPECT_GT(size, 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
