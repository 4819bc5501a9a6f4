// pdf_page_image through the "pdf-pages" thread and the stand-in PDFium: the PNG's structure and
// filters, its pixels against `weft render`, the sizes chosen for a wanted width, the error texts, and
// the thread's cache of open documents.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "core/pdfium_dir.hpp"
#include "json/json.hpp"
#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "pdfium_test_support.hpp"
#include "support/program_path.hpp"
#include "viewer/pdf_pages.hpp"
#include "viewer/pdfium_commands.hpp"
#include "viewer/pdfium_document.hpp"
#include "viewer/png_encode.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLetterPages = "pdfjs/bug1992868.pdf";  // 14 Letter pages of text and drawings

// The fixture and its data folder are built anew for each test, but the document counts carry on
// from test to test, so the cache tests compare against counts read beforehand.
class PageImages : public ::testing::Test {
 protected:
  // The variable is cleared because a folder it names is tried before the resource folder. Both
  // steps must come before the first PDFium call, since the loading outcome is kept for the life
  // of the process.
  static void SetUpTestSuite() {
    unsetenv("TW_PDFIUM_DIR");
    set_pdfium_resource_dir(test::stand_in_pdfium_dir());
  }
  // Goes through the command table with JSON arguments, so argument parsing and the path check are
  // tested along with the drawing.
  Result<std::vector<std::uint8_t>> image(const fs::path& pdf, std::uint32_t page, std::uint32_t width) {
    return test::call_bytes(pdfium_commands(), "pdf_page_image", {{"path", pdf.string()}, {"page", page}, {"width", width}});
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. After a failure the
  // caller gets an empty image, whose size then fails the caller's own checks.
  test::PngImage png_of(const fs::path& pdf, std::uint32_t page, std::uint32_t width) {
    auto bytes = image(pdf, page, width);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    if (!bytes) return {};
    auto png = test::read_png(*bytes);
    EXPECT_TRUE(png.has_value());
    return png ? *png : test::PngImage{};
  }
  // Writes into the app data folder, since a path outside it is refused. Each pair is one page's
  // width and height in points.
  fs::path sized_pdf(const std::string& name, const std::vector<std::pair<double, double>>& sizes) {
    const auto file = data.app() / name;
    test::write_file(file, test::pdf_with_page_sizes(sizes));
    return file;
  }
  test::DataFolder data;
};

TEST_F(PageImages, ALetterPageIsAPlainRgbPngThatMatchesTheRasteriser) {
  if (!fs::exists(test::corpus_pdf(kLetterPages))) GTEST_SKIP() << "no corpus";
  const auto pdf = data.add(kLetterPages);
  const auto bytes = image(pdf, 1, 300);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const auto png = test::read_png(*bytes);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->chunk_types.front(), "IHDR");
  EXPECT_EQ(png->chunk_types.back(), "IEND");
  for (const auto& type : png->chunk_types) EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type;
  EXPECT_TRUE(png->crcs_match);
  EXPECT_EQ(png->width, 300u);
  // The height follows the page's shape: 300 * 792 / 612 = 388.2, rounded to 388.
  EXPECT_EQ(png->height, 388u);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->colour_type, 2);
  EXPECT_EQ(png->interlace, 0);

  // Every row's filter is the one the rule picks from the decoded pixels.
  const std::size_t row_bytes = std::size_t{png->width} * 3;
  // PNG filtering treats the row above the first one as all zeros.
  const std::vector<std::uint8_t> zero(row_bytes, 0);
  std::vector<std::uint8_t> filtered(row_bytes);
  for (std::size_t y = 0; y < png->height; ++y) {
    const std::span<const std::uint8_t> row(&png->rgb[y * row_bytes], row_bytes);
    const auto above = y == 0 ? std::span<const std::uint8_t>(zero) : std::span<const std::uint8_t>(&png->rgb[(y - 1) * row_bytes], row_bytes);
    // filter_png_row returns the filter it picks and uses the last argument as its output buffer.
    // Running it on the decoded pixels must give the filter type stored in the file for that row.
    ASSERT_EQ(png->filters[y], filter_png_row(row, above, filtered)) << "row " << y;
  }

  const auto reference = data.root / "reference.png";
  // Seventeen significant digits carry the double through the command line unchanged, so both
  // images are drawn at the same scale.
  corpus::command_output(tw::test::program_path("weft") + " render '" + pdf.string() + "' 1 --scale " + fmt::format("{:.17g}", 300.0 / 612) +
                         " -o '" + reference.string() + "'");
  const auto drawn = test::read_png_file(reference);
  ASSERT_TRUE(drawn.has_value()) << "weft render wrote no image";
  int worst = 0, inked = 0;
  // Only the area both images share is compared, and each is indexed with its own width as the
  // stride, so a size difference cannot cause a read past the end.
  for (std::uint32_t y = 0; y < std::min(png->height, drawn->height); ++y)
    for (std::uint32_t x = 0; x < std::min(png->width, drawn->width); ++x)
      for (int c = 0; c < 3; ++c) {
        const int ours = png->rgb[(std::size_t{y} * png->width + x) * 3 + c];
        worst = std::max(worst, std::abs(ours - drawn->rgb[(std::size_t{y} * drawn->width + x) * 3 + c]));
        // Counts dark colour samples, not pixels: a black pixel adds three. Without this count two
        // blank images would pass the comparison.
        inked += ours < 128;
      }
  EXPECT_LE(worst, 1);
  EXPECT_GT(inked, 1000) << "the page is not blank";

  // The external check comes last, so returning early here skips nothing else.
  if (!test::tool_installed("pngcheck")) {
    std::cerr << "pngcheck is not installed: its check is skipped (the structure was checked above)\n";
    return;
  }
  const auto file = data.root / "page.png";
  test::write_file(file, std::string(bytes->begin(), bytes->end()));
  const auto verdict = corpus::command_output("pngcheck -v '" + file.string() + "' 2>&1");
  EXPECT_NE(verdict.find("No errors detected"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("300 x 388 image, 24-bit RGB, non-interlaced"), std::string::npos) << verdict;
}

// The expected sizes fit a least width of 200 and a cap of about 12 million pixels. Width 150
// becomes 200, and 200 * 792 / 612 = 258.8 gives 259 rows. For a large Letter request,
// sqrt(12000000 * 612 / 792) = 3045.1 gives 3045 by 3941. The cap wins over the least width: the
// strip is 360 times as tall as wide, so sqrt(12000000 / 360) = 182.6 gives 183 by 65880. Because
// sides are rounded, the product may end slightly above the cap.
TEST_F(PageImages, TheWidthIsClampedAndThePixelCapHolds) {
  const auto letter = sized_pdf("letter.pdf", {{612, 792}});
  const auto tall = sized_pdf("tall.pdf", {{612, 14400}});
  const auto strip = sized_pdf("strip.pdf", {{40, 14400}});
  struct Case {
    const char* name;
    fs::path pdf;
    std::uint32_t wanted, width, height;
  };
  const Case cases[] = {
      {"width 0", letter, 0, 200, 259},        {"width 150", letter, 150, 200, 259},
      {"width 10000", letter, 10000, 3045, 3941}, {"a tall page", tall, 4096, 714, 16800},
      {"a strip narrower than the least width", strip, 4096, 183, 65880},
  };
  for (const auto& c : cases) {
    const auto png = png_of(c.pdf, 1, c.wanted);
    EXPECT_EQ(png.width, c.width) << c.name;
    EXPECT_EQ(png.height, c.height) << c.name;
  }
}

TEST_F(PageImages, RefusalsAnswerTheirTexts) {
  const auto letter = sized_pdf("letter.pdf", {{612, 792}, {612, 792}});
  // Lies inside the app data folder, so it passes the path check and is refused for its contents.
  const auto text = data.app() / "notes.pdf";
  test::write_file(text, "just some words\n");
  const auto outside = data.root / "outside.pdf";
  // A well-formed PDF, so its place outside the app data folder is the only ground for refusing
  // it.
  test::write_file(outside, test::pdf_with_page_sizes({{612, 792}}));
  // Sparse (truncate: no disk): one byte over the ceiling of a viewed document, and a planted 64 GiB.
  const auto over = data.app() / "over.pdf";
  const auto planted = data.app() / "planted.pdf";
  test::write_file(over, "");
  fs::resize_file(over, (std::uint64_t{1} << 30) + 1);
  test::write_file(planted, "");
  fs::resize_file(planted, std::uint64_t{64} << 30);
  struct Case {
    const char* name;
    fs::path pdf;
    std::uint32_t page;
    std::string error;
  };
  std::vector<Case> cases = {
      {"page 0", letter, 0, "page 0 is outside the document"},
      {"one past the last page", letter, 3, "page 3 is outside the document"},
      {"a page number past a signed index", letter, 2147483649u, "page 2147483649"},
      {"a text file", text, 1, "the file isn't a readable PDF"},
      {"outside the data folder", outside, 1, "refused: path is outside the app data directory"},
      {"over the ceiling", over, 1, "the PDF could not be read: the file is larger than 1 GiB"},
      {"a planted 64 GiB file", planted, 1, "the PDF could not be read: the file is larger than 1 GiB"},
  };
  // This case needs a corpus file; the others still run when the corpus is absent.
  if (fs::exists(test::corpus_pdf("pdfjs/issue6010_1.pdf")))
    cases.push_back({"a password", data.add("pdfjs/issue6010_1.pdf"), 1, "the PDF is password-protected"});
  for (const auto& c : cases) {
    const auto reply = image(c.pdf, c.page, 300);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name;
  }
}

// With four slots the open set goes 0 1 2 3, then 4 replaces 0, then 0 replaces 1. File 2 is still
// there and adds no open, while file 1 has to be opened again.
TEST_F(PageImages, TheThreadKeepsFourDocumentsByPathAndTime) {
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) files.push_back(sized_pdf("doc" + std::to_string(i) + ".pdf", {{200, 200}, {200, 200}}));
  // Asks for one page and returns the running total of opens, so a cache hit shows as an unchanged
  // number.
  auto opened_after = [&](const fs::path& pdf, std::uint32_t page) {
    EXPECT_TRUE(image(pdf, page, 200).has_value());
    return pdfium_document_counts().opened;
  };
  std::uint64_t opened = pdfium_document_counts().opened;
  EXPECT_EQ(opened_after(files[0], 1), opened + 1);
  EXPECT_EQ(opened_after(files[0], 2), opened + 1) << "a second page of one file is a cache hit";
  for (int i = 1; i < 4; ++i) opened_after(files[static_cast<std::size_t>(i)], 1);
  // Read again once the four slots are filled; the offsets +1 to +4 below all count from here.
  opened = pdfium_document_counts().opened;
  EXPECT_EQ(opened_after(files[4], 1), opened + 1) << "the fifth file closes the first";
  EXPECT_EQ(opened_after(files[0], 1), opened + 2) << "the first is opened again, closing the second";
  EXPECT_EQ(opened_after(files[2], 1), opened + 2) << "the third stayed open";
  EXPECT_EQ(opened_after(files[1], 1), opened + 3) << "the second was closed";

  // A new last-write time opens the file again; the old document is closed.
  const auto open_before = pdfium_document_counts().open;
  // The contents stay the same, so only the changed time can cause the new open. Five seconds is
  // also visible on a file system with coarse timestamps.
  fs::last_write_time(files[1], fs::last_write_time(files[1]) + std::chrono::seconds(5));
  EXPECT_EQ(opened_after(files[1], 1), opened + 4);
  // One document opened and one closed leaves the count as it was; a higher count would mean the
  // outdated document was kept.
  EXPECT_EQ(pdfium_document_counts().open, open_before);
}

TEST_F(PageImages, IdleDocumentsAreClosed) {
  const auto pdf = sized_pdf("idle.pdf", {{200, 200}});
  set_document_idle_timeout_for_test(std::chrono::milliseconds(100));
  ASSERT_TRUE(image(pdf, 1, 200).has_value());
  const auto opened = pdfium_document_counts().opened;
  // The thread closes every document once no job came for the timeout.
  for (int i = 0; i < 200 && pdfium_document_counts().open != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pdfium_document_counts().open, 0u);
  // The timeout outlives this test, so the normal value is put back before anything else is drawn.
  set_document_idle_timeout_for_test(kDocumentIdleTimeout);
  ASSERT_TRUE(image(pdf, 1, 200).has_value());
  EXPECT_EQ(pdfium_document_counts().opened, opened + 1);
}

}  // namespace
}  // namespace tw::viewer
