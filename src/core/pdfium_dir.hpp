#pragma once
// The second place the PDF viewer looks for the PDFium library (after TW_PDFIUM_DIR): `pdfium` in the
// program's resource folder, recorded once at start-up.
#include <filesystem>
#include <optional>

namespace tw {

// Only the first call stores its folder.
void set_pdfium_resource_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> pdfium_resource_dir();

}  // namespace tw
