#pragma once
#include <string>

#include "cos/object.hpp"

namespace weft {

// An object in PDF syntax; a stream is written as its dictionary, then its raw data between
// "stream" and "endstream".
std::string write_pdf_syntax(const PdfObject& object);

}  // namespace weft
