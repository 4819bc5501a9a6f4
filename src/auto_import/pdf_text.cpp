// PDF through the program's own toolkit: the whole file is loaded, its pages counted and the first
// pages' text read on the calling thread.
#include <algorithm>
#include <variant>

#include "auto_import/extract_kinds.hpp"
#include "auto_import/scan.hpp"
#include "core/whole_file.hpp"

namespace tw::auto_import {
std::optional<ExtractedText> pdf_text(const std::filesystem::path& path, std::uint32_t page_limit,
                                      std::size_t text_limit, std::chrono::milliseconds page_time_limit) {
  auto bytes = read_whole_file<std::vector<std::uint8_t>>(path, SCAN_MAX_BYTES);
  if (!bytes) return std::nullopt;
  // Only the empty user password is tried: a document that needs another one gives none.
  auto document = leafmill::text::PdfText::open(std::move(*bytes), page_time_limit);
  if (!document) return std::nullopt;
  ExtractedText out;
  out.pages = static_cast<std::uint32_t>(std::min<std::size_t>(document->page_count(), UINT32_MAX));
  const std::size_t last = std::min<std::size_t>(page_limit, document->page_count());
  bool any_page = false;
  for (std::size_t index = 0; index < last && out.text.size() < text_limit; ++index) {
    const auto page = document->page_lines(index);
    if (const auto* skipped = std::get_if<leafmill::text::PageTextSkipped>(&page)) {
      // A page past its time limit ends the reading of the file: its next pages are likely made
      // the same way, and each would cost as much again.
      if (*skipped == leafmill::text::PageTextSkipped::PastTimeLimit) break;
      // A page that cannot be read adds nothing, not even its separator.
      continue;
    }
    // Lines stay lines, as detection reads them; a blank line separates pages.
    if (any_page) out.text += '\n';
    out.text += std::get<std::string>(page);
    any_page = true;
  }
  return out;
}

}  // namespace tw::auto_import
