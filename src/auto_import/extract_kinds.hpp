#pragma once
// The readers behind `extract_text`, one per kind; each answers the text before the final cut.
#include <chrono>

#include "auto_import/extract.hpp"
#include "leafmill/text/pdf_text.h"

namespace tw::auto_import {

std::optional<ExtractedText> docx_text(const std::filesystem::path& path, std::size_t text_limit);
std::optional<ExtractedText> pptx_text(const std::filesystem::path& path, std::uint32_t page_limit,
                                       std::size_t text_limit);
// A page whose text takes longer than `page_time_limit` adds nothing, and no later page is read.
std::optional<ExtractedText> pdf_text(const std::filesystem::path& path, std::uint32_t page_limit,
                                      std::size_t text_limit,
                                      std::chrono::milliseconds page_time_limit = leafmill::text::page_time_limit());

}  // namespace tw::auto_import
