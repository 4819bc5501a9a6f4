/*
 * Opens a file in PDFium and turns one of its pages into tightly packed RGBA pixels. The document
 * object hands PDFium a file-access record that points back to itself, and PDFium fetches bytes
 * through that callback as it needs them, so the object and its descriptor must outlive the
 * document handle. Rendering checks the page number, loads the page, works out a pixel size, draws
 * over white and copies the rows out before freeing the bitmap. Two process-wide counters follow
 * documents as they open and close.
 */
#include "viewer/pdfium_document.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/own_files.hpp"
#include "core/whole_file.hpp"

namespace tw::viewer {
namespace {

std::atomic<std::uint64_t> documents_open{0}, documents_opened{0};

// The file access's reader: every byte asked for, or failure.
int read_document_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const int fd = static_cast<PdfiumDocument*>(param)->fd;
  while (size > 0) {
    // pread takes the offset itself and leaves the file position alone. It may return fewer bytes
    // than asked for, hence the loop.
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before the block was complete, which counts as failure just like a
    // read error.
    if (got <= 0) return 0;
    buffer += got;
    position += static_cast<unsigned long>(got);
    size -= static_cast<unsigned long>(got);
  }
  return 1;
}

std::string open_error_text(unsigned long code) {
  switch (code) {
    case FPDF_ERR_FILE:
    case FPDF_ERR_FORMAT:
      return "the file isn't a readable PDF";
    case FPDF_ERR_PASSWORD:
      return "the PDF is password-protected";
    default:
      return fmt::format("the PDF could not be read: PDFium error {}", code);
  }
}

// Rounded half away from zero into an int, saturating; not a number gives 0.
int round_to_pixels(float value) {
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  // INT_MAX as a float rounds up to 2147483648, so equality must saturate as well; casting a float
  // outside int's range is undefined.
  if (rounded >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (rounded <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(rounded);
}

struct BitmapSize {
  float scale = 0;
  int width = 0, height = 0;
};

// The scale and pixel size for a page of w x h points drawn about `wanted` pixels wide.
BitmapSize bitmap_size_for(float w, float h, std::uint32_t wanted) {
  const float w1 = std::max(w, 1.0f), h1 = std::max(h, 1.0f);
  const float by_width = static_cast<float>(wanted) / w1;
  // The scale at which the page's area reaches the pixel limit. A 612 x 792 page wanted at 4096
  // has a width scale of about 6.69 but a pixel scale of about 4.98, so the smaller one wins and
  // the image comes out 3045 x 3941.
  const float by_pixels = std::sqrt(kMaxRenderPixels / (w1 * h1));
  float s = by_pixels < by_width ? by_pixels : by_width;
  if (std::isnan(s)) s = by_width;
  // The width is rounded to whole pixels first and the scale is then derived from it, so drawing
  // and bitmap agree. At 640 wanted, a 612 x 792 page gets scale 640 / 612 and height 828.
  const int target = std::max(round_to_pixels(s * w1), 1);
  BitmapSize size;
  size.scale = static_cast<float>(target) / w;
  size.width = round_to_pixels(w * size.scale);
  size.height = round_to_pixels(h * size.scale);
  return size;
}

std::string page_outside_text(std::uint32_t page) { return fmt::format("page {} is outside the document", page); }

// Draws the loaded page into a new bitmap over white and copies its pixels out.
Result<PageBitmap> draw_loaded_page(const PdfiumBinding& lib, FPDF_PAGE page, std::uint32_t wanted) {
  const float w = pdfium_call(lib.FPDF_GetPageWidthF, page);
  const float h = pdfium_call(lib.FPDF_GetPageHeightF, page);
  const BitmapSize size = bitmap_size_for(w, h, wanted);
  // With no buffer given, PDFium allocates the pixels itself, and destroying the bitmap frees
  // them.
  FPDF_BITMAP bitmap = pdfium_call(lib.FPDFBitmap_CreateEx, size.width, size.height, FPDFBitmap_BGRA, nullptr, 0);
  if (!bitmap)
    return fail(fmt::format("a PDF page could not be rendered: no bitmap of {}x{} pixels", size.width, size.height));
  // A page paints only its own content, so the opaque white has to be there before it is drawn.
  pdfium_call(lib.FPDFBitmap_FillRect, bitmap, 0, 0, size.width, size.height, 0xFFFFFFFFul);
  const FS_MATRIX matrix{size.scale, 0, 0, size.scale, 0, 0};
  const FS_RECTF clip{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
  // The reversed byte order stores red first in the BGRA bitmap, giving the RGBA layout that
  // PageBitmap promises. Annotations are drawn along with the page.
  pdfium_call(lib.FPDF_RenderPageBitmapWithMatrix, bitmap, page, &matrix, &clip, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  const int width = pdfium_call(lib.FPDFBitmap_GetWidth, bitmap);
  const int height = pdfium_call(lib.FPDFBitmap_GetHeight, bitmap);
  const int stride = pdfium_call(lib.FPDFBitmap_GetStride, bitmap);
  const auto* bytes = static_cast<const std::uint8_t*>(pdfium_call(lib.FPDFBitmap_GetBuffer, bitmap));
  PageBitmap out;
  out.width = static_cast<std::uint32_t>(std::max(width, 0));
  out.height = static_cast<std::uint32_t>(std::max(height, 0));
  const std::size_t row_bytes = std::size_t{out.width} * 4;
  // The stride may exceed the row's own bytes, so rows are copied one by one without the padding.
  // If the buffer is null or the stride too short, pixels stays empty while width and height
  // remain set.
  if (bytes && stride >= 0 && static_cast<std::size_t>(stride) >= row_bytes) {
    out.pixels.resize(row_bytes * out.height);
    for (std::size_t row = 0; row < out.height; ++row)
      std::memcpy(out.pixels.data() + row * row_bytes, bytes + row * static_cast<std::size_t>(stride), row_bytes);
  }
  pdfium_call(lib.FPDFBitmap_Destroy, bitmap);
  return out;
}

}  // namespace

PdfiumDocument::PdfiumDocument(const PdfiumBinding& lib, int file) : binding(lib), fd(file) {
  access.m_GetBlock = read_document_block;
  // PDFium gets the object's own address here, so the object must not move; copying is deleted and
  // it is created on the heap.
  access.m_Param = this;
}

PdfiumDocument::~PdfiumDocument() {
  // The order matters: the form environment belongs to the document, and the document may read
  // through the descriptor until it is closed.
  if (form) pdfium_call(binding.FPDFDOC_ExitFormFillEnvironment, form);
  if (document) pdfium_call(binding.FPDF_CloseDocument, document);
  ::close(fd);
  // A document that failed to load was not counted as open, so it is not subtracted either.
  if (document) documents_open.fetch_sub(1);
}

Result<std::unique_ptr<PdfiumDocument>> pdfium_open_document(RegularFile file) {
  const auto& loaded = pdfium();
  if (!loaded) return fail(loaded.error());
  const PdfiumBinding& lib = **loaded;
  // The library may hold the whole file in memory, as a viewed document is.
  if (static_cast<std::uint64_t>(file.info.st_size) > kMaxViewedDocumentBytes.max_bytes)
    return fail("the PDF could not be read: " + std::string(kMaxViewedDocumentBytes.refusal));
  // From here the document object owns the descriptor, and each later failure return closes it
  // through the destructor.
  auto opened = std::make_unique<PdfiumDocument>(lib, file.handle.release());
  opened->access.m_FileLen = static_cast<unsigned long>(file.info.st_size);
  opened->document = pdfium_call(lib.FPDF_LoadCustomDocument, &opened->access, "");
  if (!opened->document) return fail(open_error_text(pdfium_call(lib.FPDF_GetLastError)));
  documents_open.fetch_add(1);
  documents_opened.fetch_add(1);
  FPDF_FORMFILLINFO info{};
  info.version = 2;
  opened->form = pdfium_call(lib.FPDFDOC_InitFormFillEnvironment, opened->document, &info);
  // Type 0 means the document has no form. Its environment is left at once and the handle cleared,
  // so the destructor does not leave it a second time.
  if (opened->form && pdfium_call(lib.FPDF_GetFormType, opened->document) == 0) {
    pdfium_call(lib.FPDFDOC_ExitFormFillEnvironment, opened->form);
    opened->form = nullptr;
  }
  return opened;
}

Result<PageBitmap> pdfium_render_page(PdfiumDocument& document, std::uint32_t page, std::uint32_t width) {
  // Page numbers start at 1 and PDFium's indexes at 0. Page 0 stays at 0 instead of wrapping to
  // 4294967295, so it passes the range test and is reported as outside the document.
  const std::uint32_t index = page == 0 ? 0 : page - 1;
  if (index > static_cast<std::uint32_t>(INT_MAX)) return fail(fmt::format("page {}", page));
  const PdfiumBinding& lib = document.binding;
  if (page == 0 || static_cast<int>(index) >= pdfium_call(lib.FPDF_GetPageCount, document.document))
    return fail(page_outside_text(page));
  FPDF_PAGE loaded = pdfium_call(lib.FPDF_LoadPage, document.document, static_cast<int>(index));
  if (!loaded) return fail(page_outside_text(page));
  auto drawn = draw_loaded_page(lib, loaded, width);
  // The page is closed whether or not drawing succeeded, and before its document can be.
  pdfium_call(lib.FPDF_ClosePage, loaded);
  return drawn;
}

PdfiumDocumentCounts pdfium_document_counts() { return {documents_open.load(), documents_opened.load()}; }

}  // namespace tw::viewer
