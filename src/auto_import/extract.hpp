#pragma once
// Plain text and page count of one PDF, DOCX or PPTX file, within page and byte limits.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::auto_import {

struct ExtractedText {
  std::string text;  // UTF-8, at most the text limit
  std::uint32_t pages = 0;
};

// `ext` is compared exactly with "pdf", "docx" and "pptx"; anything else gives none without touching
// the file. Unreadable, encrypted or broken files give none; a failure inside a library counts as
// none too. `page_limit` bounds the PDF pages and PPTX slides read, `text_limit` the text in bytes.
std::optional<ExtractedText> extract_text(const std::filesystem::path& path, std::string_view ext,
                                          std::uint32_t page_limit, std::size_t text_limit);

// The text of the runs named `run_tag` of an Office XML part, one line feed after each paragraph
// named `paragraph_tag`; stops once the text reaches `text_limit` (which it may overshoot).
std::string xml_paragraph_text(std::string_view part, std::string_view run_tag, std::string_view paragraph_tag,
                               std::size_t text_limit);

// Cuts `text` to at most `limit` bytes at a character boundary.
void cut_text(std::string& text, std::size_t limit);

}  // namespace tw::auto_import
