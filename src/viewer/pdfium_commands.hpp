#pragma once
// The commands that draw through PDFium: pdf_page_image (a PNG of one page) and pdf_page_previews
// (cached JPEG previews). Both answer "unsupported" when PDFium could not be loaded.
#include <span>

#include "core/command.hpp"

namespace tw::viewer {

std::span<const CommandDef> pdfium_commands();

}  // namespace tw::viewer
