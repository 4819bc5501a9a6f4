#pragma once
// Line splitting and case-insensitive search over lines of extracted text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::auto_import {

// Calls `on_line` for each line, in order, until it answers false. Lines are split at line feeds; a
// carriage return just before a line feed is dropped; a final piece without a line feed is a line, a
// line feed at the very end starts none. Empty lines are passed too.
template <class OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? feed : feed - start);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!on_line(line) || feed == std::string_view::npos) return;
    start = feed + 1;
  }
}

// A copy of a text with each code point case-mapped on its own, remembering for every byte of the
// copy which code point of the unchanged text it came from, so that a find in the copy can take the
// corresponding part of the unchanged text even where the mapping changes byte lengths.
class FoldedText {
 public:
  static FoldedText lower(std::string_view source);
  static FoldedText upper(std::string_view source);

  const std::string& text() const { return text_; }
  // Where `phrase` first occurs in the copy, as [begin, end) of the unchanged text.
  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  std::optional<Span> find(std::string_view phrase) const;

 private:
  std::string text_;
  std::vector<std::size_t> source_begin_;  // per byte of `text_`
  std::vector<std::size_t> source_end_;
};

}  // namespace tw::auto_import
