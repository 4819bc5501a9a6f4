// A page that would draw for minutes is stopped at the library's time limit (shortened here), keeps
// what it drew before, and the next drawing of the same document runs normally.
#include <gtest/gtest.h>

#include <chrono>

#include "leafmill/leafmill-pdfium/pdfium_fixtures.hpp"
#include "render.hpp"

namespace leafmill_test {
namespace {

// Page 1: a red top band, then a million fills of the lower half through ten levels of forms, each
// drawing the next four times. Page 2: a red square.
std::string slow_then_quick_pdf() {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /XObject << /F 7 0 R >> >> >>",
      stream_object("", "1 0 0 rg 0 90 100 10 re f 0 0 1 rg /F Do"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
      stream_object("", "1 0 0 rg 0 0 100 100 re f"),
  };
  constexpr int kFormLevels = 10;
  for (int level = 0; level < kFormLevels; ++level) {
    const std::string next = std::to_string(objects.size() + 2);
    objects.push_back(level + 1 < kFormLevels
                          ? stream_object("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /F " + next + " 0 R >> >>",
                                          "/F Do /F Do /F Do /F Do")
                          : stream_object("/Subtype /Form /BBox [0 0 100 100]", "0 0 100 50 re f"));
  }
  return pdf_from_objects(objects);
}

TEST(StandInTimeLimit, AHostilePageStopsAtTheLimitAndTheNextDrawingRuns) {
  MemoryFile file(slow_then_quick_pdf());
  auto document = leafmill::pdfium::load_document(file.access, "");
  ASSERT_TRUE(document.has_value());
  const FS_MATRIX scale{4, 0, 0, 4, 0, 0};
  const FS_RECTF clip{0, 0, 400, 400};

  auto slow_page = leafmill::pdfium::load_page(**document, 0);
  auto bitmap = leafmill::pdfium::create_bitmap(400, 400, FPDFBitmap_BGRA, nullptr, 0);
  leafmill::pdfium::fill_rect(*bitmap, 0, 0, 400, 400, 0xFFFFFFFF);
  const auto started = std::chrono::steady_clock::now();
  leafmill::pdfium::render_page(*bitmap, *slow_page, scale, clip, FPDF_REVERSE_BYTE_ORDER, std::chrono::milliseconds(200));
  // Unstopped, the page takes minutes; the bound is far above the limit so a busy machine passes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const std::uint8_t* top = bitmap->bytes.data() + 10 * bitmap->stride + 200 * 4;
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[1], 0) << "the band drawn before the stop is kept";

  auto quick_page = leafmill::pdfium::load_page(**document, 1);
  auto second = leafmill::pdfium::create_bitmap(400, 400, FPDFBitmap_BGRA, nullptr, 0);
  leafmill::pdfium::render_page(*second, *quick_page, scale, clip, FPDF_REVERSE_BYTE_ORDER, std::chrono::milliseconds(200));
  const std::uint8_t* middle = second->bytes.data() + 200 * second->stride + 200 * 4;
  EXPECT_EQ((std::array<std::uint8_t, 4>{middle[0], middle[1], middle[2], middle[3]}), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace leafmill_test
