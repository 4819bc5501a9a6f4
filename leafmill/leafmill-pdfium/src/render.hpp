#pragma once
// Drawing a page into a bitmap of the stand-in library.
#include <chrono>

#include "bitmap.hpp"
#include "document.hpp"
#include "interp_limits.hpp"

namespace leafmill::pdfium {

// How much processor time one drawing may use before the interpreter is told to stop: the render
// pool's job limit.
inline constexpr std::chrono::milliseconds kRenderTimeLimit = weft::kPageTimeLimit;

// Maps page space by `matrix` (a pure scale: a non-zero b or c, or a scale that is not positive, draws
// nothing), keeps to `clip` and the bitmap, draws the page content and, under FPDF_ANNOT, the normal
// appearances of the annotations that are not hidden onto a transparent layer, and lays that layer
// over the bitmap's pixels. The layer's bytes are red, green, blue, alpha under
// FPDF_REVERSE_BYTE_ORDER, else blue, green, red, alpha. A drawing that has used `limit` of processor
// time is stopped; what it drew so far is kept.
void render_page(LeafmillPdfiumBitmap& bitmap, LeafmillPdfiumPage& page, const FS_MATRIX& matrix, const FS_RECTF& clip,
                 int flags, std::chrono::milliseconds limit = kRenderTimeLimit);

}  // namespace leafmill::pdfium
