/*
 * Reads a PDF whole through the caller's callback, parses it and answers page questions from that
 * parse. Loading reads, parses and then wraps the result, and a failed read or parse ends it with
 * an error code. A page holds a copy of its page info but only a plain pointer to its document, so
 * the document must outlive any drawing of the page.
 */
#include "document.hpp"

#include <algorithm>

#include "io/read_file.hpp"
#include "objects/object_source.hpp"

namespace leafmill::pdfium {
namespace {

constexpr unsigned long kReadBlockBytes = 1ul << 20;

// The whole file through the caller's reader, in blocks; nothing when a block fails or the file is
// larger than the toolkit reads whole.
std::optional<weft::Bytes> read_whole_file(const FPDF_FILEACCESS& file) {
  // The length is tested before the buffer is made, so an oversized file costs no allocation.
  if (!file.m_GetBlock || file.m_FileLen > weft::kMaxWholeFileBytes) return std::nullopt;
  weft::Bytes bytes(file.m_FileLen);
  for (unsigned long at = 0; at < file.m_FileLen;) {
    // The last block is only what remains: 2,500,000 bytes are read as 1,048,576, 1,048,576 and
    // 402,848. An empty file makes no call to the reader.
    const unsigned long size = std::min(kReadBlockBytes, file.m_FileLen - at);
    if (file.m_GetBlock(file.m_Param, at, bytes.data() + at, size) == 0) return std::nullopt;
    at += size;
  }
  return bytes;
}

unsigned long load_error_code(weft::LoadFailure failure) {
  switch (failure) {
    case weft::LoadFailure::Invalid:
      return FPDF_ERR_FORMAT;
    case weft::LoadFailure::PasswordProtected:
      return FPDF_ERR_PASSWORD;
    default:
      return FPDF_ERR_UNKNOWN;
  }
}

}  // namespace

std::expected<std::unique_ptr<LeafmillPdfiumDocument>, unsigned long> load_document(const FPDF_FILEACCESS& file,
                                                                                      const char* password) {
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected(FPDF_ERR_FILE);
  // A null password is parsed as an empty one, so the error code cannot tell the two apart.
  auto parse = weft::parse_with_renderer(std::make_shared<const weft::Bytes>(std::move(*bytes)), password ? password : "");
  if (!parse) return std::unexpected(load_error_code(parse.error()));
  auto document = std::make_unique<LeafmillPdfiumDocument>();
  document->parse = std::move(*parse);
  return document;
}

int form_type(const LeafmillPdfiumDocument& document) {
  const auto& parse = *document.parse;
  const auto form = weft::entry(*parse.objects, parse.catalog, "AcroForm");
  return weft::dictionary_of(form.get()) ? 1 : 0;
}

std::unique_ptr<LeafmillPdfiumPage> load_page(LeafmillPdfiumDocument& document, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= document.parse->pages.size()) return nullptr;
  auto page = std::make_unique<LeafmillPdfiumPage>();
  page->document = &document;
  page->info = document.parse->pages[static_cast<std::size_t>(index)];
  return page;
}

float page_width(const LeafmillPdfiumPage& page) {
  // The box need not start at zero, so the width is the distance between its edges: 50 and 650
  // give 600.
  const auto box = weft::page_bounds(page.info);
  return static_cast<float>(box.x1 - box.x0);
}

float page_height(const LeafmillPdfiumPage& page) {
  const auto box = weft::page_bounds(page.info);
  return static_cast<float>(box.y1 - box.y0);
}

}  // namespace leafmill::pdfium
