#pragma once
// A document opened in PDFium, and drawing one of its pages as an RGBA bitmap for a wanted width.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/own_files.hpp"
#include "core/result.hpp"
#include "viewer/pdfium_library.hpp"

namespace tw::viewer {

// Image widths are kept to this many pixels in all.
inline constexpr float kMaxRenderPixels = 12'000'000;

// The open file PDFium reads from on demand, the document and, when it has a form, the form-fill
// handle. Closing (leaving the form, closing the document) goes through the PDFium lock. Used by one
// thread at a time.
class PdfiumDocument {
 public:
  PdfiumDocument(const PdfiumBinding& binding, int fd);
  ~PdfiumDocument();
  PdfiumDocument(const PdfiumDocument&) = delete;
  PdfiumDocument& operator=(const PdfiumDocument&) = delete;

  const PdfiumBinding& binding;
  int fd;
  FPDF_FILEACCESS access{};
  FPDF_DOCUMENT document = nullptr;
  FPDF_FORMHANDLE form = nullptr;
};

struct PageBitmap {
  std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; rows from the top, width x 4 bytes each
  std::uint32_t width = 0, height = 0;
};

// The open file as a document, which keeps it open: the PDFium load error, "the PDF could not be
// read: …", "the file isn't a readable PDF" or "the PDF is password-protected".
Result<std::unique_ptr<PdfiumDocument>> pdfium_open_document(RegularFile file);

// About `width` pixels wide, the page's proportions kept, at most about kMaxRenderPixels, over white.
// "page N" when N does not fit PDFium's index, "page N is outside the document", or
// "a PDF page could not be rendered: …".
Result<PageBitmap> pdfium_render_page(PdfiumDocument& document, std::uint32_t page, std::uint32_t width);

// Documents opened and not yet closed in this process, and opened in all: what tests watch.
struct PdfiumDocumentCounts {
  std::uint64_t open = 0, opened = 0;
};
PdfiumDocumentCounts pdfium_document_counts();

}  // namespace tw::viewer
