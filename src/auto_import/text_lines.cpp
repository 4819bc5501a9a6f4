/*
 * Builds a case-mapped copy of a text with two tables that lead each copied byte back to its
 * source, so a match in the copy yields a range of the original.
 */
#include "auto_import/text_lines.hpp"

#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

template <class Append>
void fold(std::string_view source, Append append, std::string& text, std::vector<std::size_t>& begins,
          std::vector<std::size_t>& ends) {
  text.reserve(source.size());
  for (std::size_t offset = 0; offset < source.size();) {
    const std::size_t start = offset;
    append(text, next_code_point(source, offset));
    // Growing to the new length fills just the added bytes: a two-byte code point at 4 that maps
    // to three bytes gives all three begin 4 and end 6.
    begins.resize(text.size(), start);
    ends.resize(text.size(), offset);
  }
}

}  // namespace

FoldedText FoldedText::lower(std::string_view source) {
  FoldedText out;
  fold(source, append_lower_full, out.text_, out.source_begin_, out.source_end_);
  return out;
}

FoldedText FoldedText::upper(std::string_view source) {
  FoldedText out;
  fold(source, append_upper_full, out.text_, out.source_begin_, out.source_end_);
  return out;
}

std::optional<FoldedText::Span> FoldedText::find(std::string_view phrase) const {
  const std::size_t at = text_.find(phrase);
  // An empty phrase has no last byte to look up below.
  if (at == std::string::npos || phrase.empty()) return std::nullopt;
  return Span{source_begin_[at], source_end_[at + phrase.size() - 1]};
}

}  // namespace tw::auto_import
