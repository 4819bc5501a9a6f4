#pragma once
// The page text of a PDF for readers outside the toolkit: the document opened once from its
// bytes, then one page after another as plain lines, each page within a time limit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace leafmill::text {

// The toolkit's time limit of one page.
std::chrono::milliseconds page_time_limit();

// Why a page gave no text.
enum class PageTextSkipped { Unreadable, PastTimeLimit };

class PdfText {
 public:
  // The document in `bytes` opened with the empty user password (a document that needs another
  // one, or whose security is not supported, gives none; permissions-only documents open). Each
  // page is read on the calling thread within `time_limit` of its processor time.
  static std::optional<PdfText> open(std::vector<std::uint8_t> bytes, std::chrono::milliseconds time_limit);
  PdfText(PdfText&&) noexcept;
  PdfText& operator=(PdfText&&) noexcept;
  ~PdfText();

  std::size_t page_count() const;
  // The page's text in reading order, every line ended by "\n"; or why it has none. A page past
  // the time limit gives no text rather than part of it.
  std::variant<std::string, PageTextSkipped> page_lines(std::size_t index);

 private:
  struct Document;
  explicit PdfText(std::unique_ptr<Document> document);
  std::unique_ptr<Document> document_;
};

}  // namespace leafmill::text
