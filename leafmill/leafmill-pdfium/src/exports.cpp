// The library's C entry points. No exception crosses them: a failure inside answers what the call
// answers for a refusal (no handle, 0, nothing drawn).
#include "bitmap.hpp"
#include "document.hpp"
#include "render.hpp"

namespace {

// Kept per thread, so FPDF_GetLastError must be called on the thread that loaded. Only
// FPDF_LoadCustomDocument writes it, on success too, so a failed page load leaves it as it was.
thread_local unsigned long last_load_error = FPDF_ERR_SUCCESS;

}  // namespace

extern "C" {

// Our reader and interpreter need no process-wide set-up.
void FPDF_InitLibrary(void) {}

// The handle is released from its unique_ptr: the caller owns it and must give it to
// FPDF_CloseDocument. Every way out sets the last error.
FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* file, const char* password) {
  try {
    if (!file) {
      last_load_error = FPDF_ERR_FILE;
      return nullptr;
    }
    auto document = leafmill::pdfium::load_document(*file, password);
    if (!document) {
      last_load_error = document.error();
      return nullptr;
    }
    last_load_error = FPDF_ERR_SUCCESS;
    return document->release();
  } catch (...) {
    last_load_error = FPDF_ERR_UNKNOWN;
    return nullptr;
  }
}

unsigned long FPDF_GetLastError(void) { return last_load_error; }

// Pages and form handles point at the document without owning it, so neither may be used with it
// after this. Deleting null does nothing.
void FPDF_CloseDocument(FPDF_DOCUMENT document) { delete document; }

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  if (!document) return 0;
  return static_cast<int>(document->parse->pages.size());
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index) {
  try {
    // A bad index comes back as an empty unique_ptr, whose release() is null, so it needs no
    // branch of its own.
    return document ? leafmill::pdfium::load_page(*document, index).release() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void FPDF_ClosePage(FPDF_PAGE page) { delete page; }

float FPDF_GetPageWidthF(FPDF_PAGE page) { return page ? leafmill::pdfium::page_width(*page) : 0.0f; }

float FPDF_GetPageHeightF(FPDF_PAGE page) { return page ? leafmill::pdfium::page_height(*page) : 0.0f; }

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  try {
    // A refused size or format gives null through release(); a failed allocation of the pixels
    // throws and gives null below.
    return leafmill::pdfium::create_bitmap(width, height, format, first_scan, stride).release();
  } catch (...) {
    return nullptr;
  }
}

int FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, unsigned long argb) {
  // Only a null handle answers 0. A rectangle wholly outside the bitmap changes no pixel and still
  // answers 1.
  if (!bitmap) return 0;
  leafmill::pdfium::fill_rect(*bitmap, left, top, width, height, argb);
  return 1;
}

// Points into the bitmap's own vector, so it is valid until FPDFBitmap_Destroy. Step between rows
// by FPDFBitmap_GetStride, which can be more than width times 4.
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) { return bitmap ? bitmap->bytes.data() : nullptr; }

int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? bitmap->width : 0; }

int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? bitmap->height : 0; }

int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) { return bitmap ? bitmap->stride : 0; }

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) { delete bitmap; }

void FPDF_RenderPageBitmapWithMatrix(FPDF_BITMAP bitmap, FPDF_PAGE page, const FS_MATRIX* matrix, const FS_RECTF* clipping,
                                     int flags) {
  if (!bitmap || !page || !matrix || !clipping) return;
  try {
    leafmill::pdfium::render_page(*bitmap, *page, *matrix, *clipping, flags);
  } catch (...) {
    // Whatever was laid over the bitmap stays.
  }
}

FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* info) {
  if (!document || !info) return nullptr;
  try {
    // The form borrows the document and does not keep it alive; of `info`, only its presence is
    // tested.
    return new LeafmillPdfiumForm{document};
  } catch (...) {
    return nullptr;
  }
}

void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE form) { delete form; }

int FPDF_GetFormType(FPDF_DOCUMENT document) {
  try {
    return document ? leafmill::pdfium::form_type(*document) : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
