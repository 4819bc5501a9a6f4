#pragma once
// Documents and pages of the stand-in library: the bytes read through the caller's file access, the
// shared parse of our own reader and the per-document interpreter cache.
#include <cstdint>
#include <expected>
#include <memory>

#include "document/load.hpp"
#include "interp/settings.hpp"
#include "leafmill/pdfium_entry_points.h"

struct LeafmillPdfiumDocument {
  weft::SharedParser parse;
  weft::InterpreterCache cache;  // used by one caller at a time: every call is made under the caller's lock
};

struct LeafmillPdfiumPage {
  LeafmillPdfiumDocument* document = nullptr;
  weft::PageInfo info;
};

struct LeafmillPdfiumForm {
  LeafmillPdfiumDocument* document = nullptr;
};

namespace leafmill::pdfium {

// The document, or one of the FPDF_ERR_ codes: FILE when a block cannot be read, FORMAT when the bytes
// are no readable PDF, PASSWORD when the password does not open it, UNKNOWN otherwise.
std::expected<std::unique_ptr<LeafmillPdfiumDocument>, unsigned long> load_document(const FPDF_FILEACCESS& file,
                                                                                      const char* password);
// 1 when the catalog has an AcroForm dictionary, else 0.
int form_type(const LeafmillPdfiumDocument& document);
// Null when `index` is not a page of the document.
std::unique_ptr<LeafmillPdfiumPage> load_page(LeafmillPdfiumDocument& document, int index);
// The visible box's size in page space: user unit applied, sides swapped for a quarter turn.
float page_width(const LeafmillPdfiumPage& page);
float page_height(const LeafmillPdfiumPage& page);

}  // namespace leafmill::pdfium
