#pragma once
// The start-up check of PDFium, run when TW_PDFIUM_CHECK is set: where the library was found, whether
// it loaded, and, when the variable names a file, page 1 of it drawn as a preview beside it.
#include <string_view>

namespace tw::viewer {

// Writes its "[pdfium] " lines to standard error.
void pdfium_self_check(std::string_view file);

}  // namespace tw::viewer
