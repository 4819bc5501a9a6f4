// PDF through the program's own toolkit: the whole file is loaded, its pages counted and the first
// pages' text read on the calling thread.
#include <algorithm>
#include <memory>
#include <variant>

#include "auto_import/extract_kinds.hpp"
#include "auto_import/scan.hpp"
#include "core/whole_file.hpp"
#include "document/load.hpp"
#include "leafmill/text/page_text.h"

namespace tw::auto_import {
std::optional<ExtractedText> pdf_text(const std::filesystem::path& path, std::uint32_t page_limit,
                                      std::size_t text_limit, std::chrono::milliseconds page_time_limit) {
  auto bytes = read_whole_file<weft::Bytes>(path, SCAN_MAX_BYTES);
  if (!bytes) return std::nullopt;
  // Only the empty user password is tried: a document that needs another one, or whose security is
  // not supported, gives none; permissions-only documents open and are read.
  const auto parsed = weft::parse_with_renderer(std::make_shared<const weft::Bytes>(std::move(*bytes)), "");
  if (!parsed) return std::nullopt;
  const weft::ParsedDocument& document = **parsed;
  ExtractedText out;
  out.pages = static_cast<std::uint32_t>(std::min<std::size_t>(document.pages.size(), UINT32_MAX));
  const weft::InterpreterSettings settings = leafmill::text::text_job_settings();
  const std::size_t last = std::min<std::size_t>(page_limit, document.pages.size());
  bool any_page = false;
  weft::RunDeadline deadline(page_time_limit);
  for (std::size_t index = 0; index < last && out.text.size() < text_limit; ++index) {
    const auto page = leafmill::text::document_page_text(document, index, settings, deadline);
    // A page past its time limit ends the reading of the file: its next pages are likely made the
    // same way, and each would cost as much again.
    if (deadline.passed()) break;
    // A page that cannot be read adds nothing, not even its separator.
    const auto* text = std::get_if<leafmill::text::PageText>(&page);
    if (text == nullptr) continue;
    // Lines stay lines, as detection reads them; a blank line separates pages.
    if (any_page) out.text += '\n';
    out.text += leafmill::text::page_text_lines(*text);
    any_page = true;
  }
  return out;
}

}  // namespace tw::auto_import
