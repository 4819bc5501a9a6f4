#include "auto_import/extract.hpp"

#include "auto_import/extract_kinds.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {

void cut_text(std::string& text, std::size_t limit) { text.resize(utf8_boundary_at_or_below(text, limit)); }

std::optional<ExtractedText> extract_text(const std::filesystem::path& path, std::string_view ext,
                                          std::uint32_t page_limit, std::size_t text_limit) {
  std::optional<ExtractedText> result;
  try {
    if (ext == "pdf")
      result = pdf_text(path, page_limit, text_limit);
    else if (ext == "docx")
      result = docx_text(path, text_limit);
    else if (ext == "pptx")
      result = pptx_text(path, page_limit, text_limit);
  } catch (...) {
    // A hostile or broken file must never end the scan, the watcher or the command.
    return std::nullopt;
  }
  if (result) cut_text(result->text, text_limit);
  return result;
}

}  // namespace tw::auto_import
