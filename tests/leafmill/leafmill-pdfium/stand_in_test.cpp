// The stand-in PDFium library as the program sees it: loaded with dlopen, its entry points bound by
// name, documents read through a file access, pages measured and drawn into its bitmaps.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "corpus/corpus_sample.hpp"
#include "leafmill/leafmill-pdfium/pdfium_fixtures.hpp"

namespace leafmill_test {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Returns a copy of the four bytes in the order they lie in memory, so the same colour reads
// differently from a BGRA and an RGBA drawing. With a stride of 16, pixel (2, 1) starts at byte
// 24. Nothing checks x and y, so callers must stay inside the bitmap.
Pixel pixel_at(LoadedPdfium& lib, FPDF_BITMAP bitmap, int x, int y) {
  const auto* bytes = static_cast<const std::uint8_t*>(lib.FPDFBitmap_GetBuffer(bitmap));
  const auto* p = bytes + static_cast<std::size_t>(y) * static_cast<std::size_t>(lib.FPDFBitmap_GetStride(bitmap)) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

class StandIn : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. That matters because the constructor
  // returns early when dlopen fails, leaving each entry point a null function pointer.
  void SetUp() override { ASSERT_NE(lib.handle, nullptr) << dlerror(); }
  LoadedPdfium& lib = pdfium();
};

// Checks both directions: each listed name must bind through dlsym, and the dynamic symbol table
// must hold no name beyond the list.
TEST_F(StandIn, ExportsExactlyTheEntryPoints) {
  std::set<std::string> expected;
#define LEAFMILL_TEST_NAME(name) expected.insert(#name);
  LEAFMILL_PDFIUM_ENTRY_POINTS(LEAFMILL_TEST_NAME)
#undef LEAFMILL_TEST_NAME
  ASSERT_EQ(expected.size(), 20u);
// A non-fatal check, so one run reports each name that failed to bind.
#define LEAFMILL_TEST_BOUND(name) EXPECT_NE(lib.name, nullptr) << #name;
  LEAFMILL_PDFIUM_ENTRY_POINTS(LEAFMILL_TEST_BOUND)
#undef LEAFMILL_TEST_BOUND

  FILE* pipe = popen(("nm -D --defined-only " + tw::test::program_path("pdfium") + "/libpdfium.so 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[4096];
  // Reads to the end of the output before pclose, so the child process cannot be left blocked on a
  // full pipe.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
  // pclose stands first so that it runs in either case. A failing status skips the test only when
  // nothing was listed; a partial listing is still compared.
  if (pclose(pipe) != 0 && listing.empty()) GTEST_SKIP() << "nm is not installed";
  std::set<std::string> exported;
  std::istringstream lines(listing);
  // Each line splits into three fields. This relies on --defined-only: an undefined symbol has no
  // address, which would shift the fields of all that follow.
  for (std::string address, kind, name; lines >> address >> kind >> name;) exported.insert(name);
  EXPECT_EQ(exported, expected);
}

TEST_F(StandIn, LoadFailuresSetTheLastError) {
  const std::string password_pdf = (corpus::pdf_dir() / "pdfjs/issue6010_1.pdf").string();
  std::ifstream in(password_pdf, std::ios::binary);
  // If the corpus file is absent the stream fails to open and this stays empty, which the code
  // below takes as the sign to leave out the password checks.
  const std::string encrypted((std::istreambuf_iterator<char>(in)), {});
  struct Case {
    const char* name;
    std::string bytes;
    bool fail_reads;
    unsigned long error;
  };
  // The first case uses a well-formed PDF, so only the failing read can account for its error.
  const Case cases[] = {
      {"a block cannot be read", quarters_pdf(), true, FPDF_ERR_FILE},
      {"a text file", "just some words\n", false, FPDF_ERR_FORMAT},
      {"an empty file", "", false, FPDF_ERR_FORMAT},
      {"a user password", encrypted, false, FPDF_ERR_PASSWORD},
  };
  for (const auto& c : cases) {
    // Empty bytes would report a format error, as the empty file case does, and not the password
    // error expected here.
    if (c.error == FPDF_ERR_PASSWORD && encrypted.empty()) continue;  // no corpus
    MemoryFile file(c.bytes, c.fail_reads);
    EXPECT_EQ(lib.FPDF_LoadCustomDocument(&file.access, ""), nullptr) << c.name;
    EXPECT_EQ(lib.FPDF_GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(lib.FPDF_LoadCustomDocument(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FILE));
  if (!encrypted.empty()) {
    // The access structure points back at this object, so it is declared before the document is
    // opened and outlives the close below.
    MemoryFile file(encrypted);
    auto* document = lib.FPDF_LoadCustomDocument(&file.access, "abc");
    EXPECT_NE(document, nullptr) << "the right password opens it";
    lib.FPDF_CloseDocument(document);
  }
}

// A file announced larger than the toolkit reads whole is refused before anything is allocated for it
// or read from it.
TEST_F(StandIn, AFileOverTheCeilingIsRefusedUnread) {
  MemoryFile file(quarters_pdf());
  // 64 GiB, announced only: the string behind it keeps its few hundred bytes. This must come after
  // the constructor, which sets the true length.
  file.access.m_FileLen = 64ul << 30;
  // The callback has to report the failure itself. Returning 0 leads to FPDF_ERR_FILE too, so the
  // error code checked below could not tell a refused length from a failed read.
  file.access.m_GetBlock = [](void*, unsigned long, unsigned char*, unsigned long) {
    ADD_FAILURE() << "a block was read";
    return 0;
  };
  EXPECT_EQ(lib.FPDF_LoadCustomDocument(&file.access, ""), nullptr);
  EXPECT_EQ(lib.FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_FILE));
}

TEST_F(StandIn, PageSizesAreTheVisibleBoxInPageSpace) {
  struct Case {
    const char* name;
    std::string page_entries;
    float width, height;
  };
  // The crop box case gives 60 - 10 = 50 by 100 - 20 = 80. Quarter and three-quarter turns swap
  // 100 x 40 into 40 x 100, a half turn leaves it, and a user unit of 2 doubles both sides to 200
  // x 80.
  const Case cases[] = {
      {"plain", "", 100, 100},
      {"crop box", "/CropBox [10 20 60 100]", 50, 80},
      {"quarter turn", "/CropBox [0 0 100 40] /Rotate 90", 40, 100},
      {"three quarters", "/CropBox [0 0 100 40] /Rotate 270", 40, 100},
      {"half turn", "/CropBox [0 0 100 40] /Rotate 180", 100, 40},
      {"user unit", "/CropBox [0 0 100 40] /UserUnit 2", 200, 80},
  };
  for (const auto& c : cases) {
    MemoryFile file(quarters_pdf("", c.page_entries));
    auto* document = lib.FPDF_LoadCustomDocument(&file.access, nullptr);
    ASSERT_NE(document, nullptr) << c.name;
    EXPECT_EQ(lib.FPDF_GetPageCount(document), 1) << c.name;
    auto* page = lib.FPDF_LoadPage(document, 0);
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_FLOAT_EQ(lib.FPDF_GetPageWidthF(page), c.width) << c.name;
    EXPECT_FLOAT_EQ(lib.FPDF_GetPageHeightF(page), c.height) << c.name;
    // The document has one page, so 1 is the first index past the end; together with -1 it tests
    // both bounds.
    EXPECT_EQ(lib.FPDF_LoadPage(document, 1), nullptr) << c.name;
    EXPECT_EQ(lib.FPDF_LoadPage(document, -1), nullptr) << c.name;
    lib.FPDF_ClosePage(page);
    lib.FPDF_CloseDocument(document);
  }
}

TEST_F(StandIn, FormTypeAndFormEnvironment) {
  // An /AcroForm that is a number and not a dictionary counts as no form, hence type 0 for the
  // last entry.
  for (const auto& [entries, type] : {std::pair<std::string, int>{"", 0}, {"/AcroForm << /Fields [] >>", 1}, {"/AcroForm 7", 0}}) {
    MemoryFile file(quarters_pdf(entries));
    auto* document = lib.FPDF_LoadCustomDocument(&file.access, nullptr);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(lib.FPDF_GetFormType(document), type) << entries;
    FPDF_FORMFILLINFO info{};
    info.version = 2;
    auto* form = lib.FPDFDOC_InitFormFillEnvironment(document, &info);
    EXPECT_NE(form, nullptr);
    // The environment was made from the document, so it is ended before the document is closed.
    lib.FPDFDOC_ExitFormFillEnvironment(form);
    lib.FPDF_CloseDocument(document);
  }
}

TEST_F(StandIn, BitmapsOfFormatFourOnly) {
  struct Case {
    const char* name;
    int width, height, format, stride;
    bool external;
    bool made;
  };
  // A row of 3 pixels takes 12 bytes: stride 0 means 12, 16 leaves padding and 8 is too short. The
  // caller's buffer case has a fitting stride and enough room, so it is refused for being
  // external. The last case would need 40,000,000,000 bytes.
  const Case cases[] = {
      {"plain", 3, 2, FPDFBitmap_BGRA, 0, false, true},
      {"wider stride", 3, 2, FPDFBitmap_BGRA, 16, false, true},
      {"stride below a row", 3, 2, FPDFBitmap_BGRA, 8, false, false},
      {"another format", 3, 2, 2, 0, false, false},
      {"a caller's buffer", 3, 2, FPDFBitmap_BGRA, 12, true, false},
      {"no width", 0, 2, FPDFBitmap_BGRA, 0, false, false},
      {"negative height", 3, -2, FPDFBitmap_BGRA, 0, false, false},
      {"far too large", 100000, 100000, FPDFBitmap_BGRA, 0, false, false},
  };
  std::uint8_t outside[64] = {};
  for (const auto& c : cases) {
    auto* bitmap = lib.FPDFBitmap_CreateEx(c.width, c.height, c.format, c.external ? outside : nullptr, c.stride);
    EXPECT_EQ(bitmap != nullptr, c.made) << c.name;
    if (!bitmap) continue;
    EXPECT_EQ(lib.FPDFBitmap_GetWidth(bitmap), c.width) << c.name;
    EXPECT_EQ(lib.FPDFBitmap_GetHeight(bitmap), c.height) << c.name;
    EXPECT_EQ(lib.FPDFBitmap_GetStride(bitmap), c.stride ? c.stride : c.width * 4) << c.name;
    // The rectangle starts at column 1 and is 5 wide, past the right edge at 3, so only columns 1
    // and 2 of row 0 may change. Unclipped at stride 12, it would run on to pixel (2, 1), which is
    // checked below. The colour is 0xAARRGGBB, stored as 33 22 11 80.
    EXPECT_EQ(lib.FPDFBitmap_FillRect(bitmap, 1, 0, 5, 1, 0x80112233), 1);
    EXPECT_EQ(pixel_at(lib, bitmap, 0, 0), (Pixel{0, 0, 0, 0})) << c.name;
    EXPECT_EQ(pixel_at(lib, bitmap, 2, 0), (Pixel{0x33, 0x22, 0x11, 0x80})) << c.name;
    EXPECT_EQ(pixel_at(lib, bitmap, 2, 1), (Pixel{0, 0, 0, 0})) << c.name;
    lib.FPDFBitmap_Destroy(bitmap);
  }
}

// The quarters page drawn at scale 1 over white; the four quarters' centres.
struct QuarterColours {
  // Top and bottom are as seen in the bitmap, where y grows downward, not as in PDF space.
  Pixel left_top, left_bottom, right_top, right_bottom;
};

// Loads, draws and frees everything anew on each call, so no case sees another's pixels. Handles
// are not checked here; the content passed in must make a loadable PDF.
QuarterColours draw_quarters(LoadedPdfium& lib, const FS_MATRIX& matrix, const FS_RECTF& clip, int flags,
                             const std::string& content = kQuartersContent) {
  MemoryFile file(quarters_pdf("", "", content));
  auto* document = lib.FPDF_LoadCustomDocument(&file.access, nullptr);
  auto* page = lib.FPDF_LoadPage(document, 0);
  auto* bitmap = lib.FPDFBitmap_CreateEx(100, 100, FPDFBitmap_BGRA, nullptr, 0);
  // An undrawn quarter therefore reads as opaque white, which is the same in either byte order.
  lib.FPDFBitmap_FillRect(bitmap, 0, 0, 100, 100, 0xFFFFFFFF);
  lib.FPDF_RenderPageBitmapWithMatrix(bitmap, page, &matrix, &clip, flags);
  // The samples at 25 and 75 lie well inside the quarters, so smoothing along the edges cannot
  // affect them. They are copied out before the bitmap is destroyed.
  const QuarterColours colours{pixel_at(lib, bitmap, 25, 25), pixel_at(lib, bitmap, 25, 75), pixel_at(lib, bitmap, 75, 25),
                               pixel_at(lib, bitmap, 75, 75)};
  lib.FPDFBitmap_Destroy(bitmap);
  lib.FPDF_ClosePage(page);
  lib.FPDF_CloseDocument(document);
  return colours;
}

TEST_F(StandIn, DrawsContentAndVisibleAnnotationsOverTheBitmap) {
  const Pixel white{255, 255, 255, 255};
  const Pixel red_rgba{255, 0, 0, 255}, red_bgra{0, 0, 255, 255};
  const Pixel blue_rgba{0, 0, 255, 255}, blue_bgra{255, 0, 0, 255};
  const FS_MATRIX scale_one{1, 0, 0, 1, 0, 0};
  const FS_RECTF whole{0, 0, 100, 100};
  struct Case {
    const char* name;
    FS_MATRIX matrix;
    FS_RECTF clip;
    int flags;
    Pixel left_top, left_bottom, right_top, right_bottom;
  };
  // At scale two the bitmap shows only the page's top-left 50 x 50 points, all red. Moved by -50,
  // the page's right half lands on the left: white above, since the green annotation is hidden,
  // and blue below. The mirroring matrix has an offset of 100, which would put the page back on
  // the bitmap, so white there means a refusal and not a drawing that fell outside.
  const Case cases[] = {
      {"annotations, RGBA", scale_one, whole, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER, red_rgba, red_rgba, white, blue_rgba},
      {"annotations, BGRA", scale_one, whole, FPDF_ANNOT, red_bgra, red_bgra, white, blue_bgra},
      {"content only", scale_one, whole, FPDF_REVERSE_BYTE_ORDER, red_rgba, red_rgba, white, white},
      {"clipped to the top half", scale_one, {0, 0, 100, 50}, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER, red_rgba, white, white, white},
      {"scale two shows the red top-left quarter", {2, 0, 0, 2, 0, 0}, whole, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER, red_rgba, red_rgba, red_rgba, red_rgba},
      {"moved left by half the page", {1, 0, 0, 1, -50, 0}, whole, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER, white, blue_rgba, white, white},
      {"a turning matrix draws nothing", {1, 0.5f, 0, 1, 0, 0}, whole, FPDF_ANNOT, white, white, white, white},
      {"a mirroring matrix draws nothing", {-1, 0, 0, 1, 100, 0}, whole, FPDF_ANNOT, white, white, white, white},
      {"an empty clip draws nothing", scale_one, {50, 50, 50, 50}, FPDF_ANNOT, white, white, white, white},
  };
  for (const auto& c : cases) {
    const auto got = draw_quarters(lib, c.matrix, c.clip, c.flags);
    EXPECT_EQ(got.left_top, c.left_top) << c.name;
    EXPECT_EQ(got.left_bottom, c.left_bottom) << c.name;
    EXPECT_EQ(got.right_top, c.right_top) << c.name;
    EXPECT_EQ(got.right_bottom, c.right_bottom) << c.name;
  }
}

TEST_F(StandIn, AnnotationsStartFromThePagesInitialGraphicsState) {
  // The content leaves a clip to the left half and a doubling matrix in force, with no q and Q.
  const auto got = draw_quarters(lib, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 100}, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER,
                                 "0 0 50 100 re W n 1 0 0 rg 0 0 100 100 re f 2 0 0 2 0 0 cm");
  const Pixel white{255, 255, 255, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  EXPECT_EQ(got.left_top, red);
  EXPECT_EQ(got.left_bottom, red);
  EXPECT_EQ(got.right_top, white);
  // The annotation covers x from 50 to 100. An inherited clip would cut it away, and an inherited
  // doubling would move it to start at x = 100, off the page; either would leave white here.
  EXPECT_EQ(got.right_bottom, blue);
}

// Value-returning calls answer null or 0, and 0 from FillRect is its failure result.
TEST_F(StandIn, NullHandlesAreRefused) {
  EXPECT_EQ(lib.FPDF_GetPageCount(nullptr), 0);
  EXPECT_EQ(lib.FPDF_LoadPage(nullptr, 0), nullptr);
  EXPECT_EQ(lib.FPDF_GetPageWidthF(nullptr), 0.0f);
  EXPECT_EQ(lib.FPDFBitmap_FillRect(nullptr, 0, 0, 1, 1, 0), 0);
  EXPECT_EQ(lib.FPDFBitmap_GetBuffer(nullptr), nullptr);
  EXPECT_EQ(lib.FPDFDOC_InitFormFillEnvironment(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.FPDF_GetFormType(nullptr), 0);
  // This and the calls after it return nothing to compare; coming back without a crash is the
  // check. Other tests rely on it, closing a document even after a non-fatal check that it is not
  // null.
  lib.FPDF_RenderPageBitmapWithMatrix(nullptr, nullptr, nullptr, nullptr, 0);
  lib.FPDF_CloseDocument(nullptr);
  lib.FPDF_ClosePage(nullptr);
  lib.FPDFBitmap_Destroy(nullptr);
  lib.FPDFDOC_ExitFormFillEnvironment(nullptr);
}

}  // namespace
}  // namespace leafmill_test
