/*
 * Opens a PDF from bytes and gives the text of its pages as lines, one page per call. Parsed
 * document, settings, deadline and shared cache live together behind a pointer, so successive
 * pages reuse the same fonts.
 */
#include "leafmill/text/pdf_text.h"

#include "document/load.hpp"
#include "interp_limits.hpp"
#include "interp/run_deadline.hpp"
#include "leafmill/text/page_text.h"

namespace leafmill::text {

struct PdfText::Document {
  Document(weft::SharedParser parsed_document, std::chrono::milliseconds time_limit)
      : parsed(std::move(parsed_document)), deadline(time_limit) {}
  weft::SharedParser parsed;
  const weft::InterpreterSettings settings = text_job_settings();
  weft::RunDeadline deadline;
  DocumentTextCache shared;
};

std::chrono::milliseconds page_time_limit() { return weft::kPageTimeLimit; }

// Takes over the bytes and gives no value when parsing fails.
std::optional<PdfText> PdfText::open(std::vector<std::uint8_t> bytes, std::chrono::milliseconds time_limit) {
  auto parsed = weft::parse_with_renderer(std::make_shared<const weft::Bytes>(std::move(bytes)), "");
  if (!parsed) return std::nullopt;
  return PdfText(std::make_unique<Document>(std::move(*parsed), time_limit));
}

PdfText::PdfText(std::unique_ptr<Document> document) : document_(std::move(document)) {}
// Defaulted here, where Document is a complete type, as the owning pointer needs for destruction.
// A moved-from object holds no document, so its page methods must not be called.
PdfText::PdfText(PdfText&&) noexcept = default;
PdfText& PdfText::operator=(PdfText&&) noexcept = default;
PdfText::~PdfText() = default;

std::size_t PdfText::page_count() const { return document_->parsed->pages.size(); }

std::variant<std::string, PageTextSkipped> PdfText::page_lines(std::size_t index) {
  const auto page = document_page_text(*document_->parsed, index, document_->settings, document_->deadline,
                                       &document_->shared);
  // Checked before the result, since an overrun also comes back as an error string and would
  // otherwise count as unreadable.
  if (document_->deadline.passed()) return PageTextSkipped::PastTimeLimit;
  const auto* text = std::get_if<PageText>(&page);
  if (text == nullptr) return PageTextSkipped::Unreadable;
  return page_text_lines(*text);
}

}  // namespace leafmill::text
