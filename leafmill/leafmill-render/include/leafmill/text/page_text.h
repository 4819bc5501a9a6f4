#pragma once
// The text of one PDF page in reading order, as a text job extracts it.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "document/load.hpp"
#include "document/page_tree.hpp"
#include "interp/run_deadline.hpp"
#include "interp/settings.hpp"
#include "interp/optional_content.hpp"

namespace leafmill::text {

// What a text job may leave out. The pool passes the default: nothing.
struct TextOptions {
  std::set<std::int32_t> excluded_mcids;
  bool exclude_tables = false;
  bool exclude_code = false;
  bool exclude_figures = false;
  bool no_empty_replacements = false;
};

// One piece of page text, normally one glyph, in page space.
struct PageTextItem {
  std::string text;
  std::array<float, 4> bounds{};
  std::array<float, 8> quad{};
  std::array<float, 2> direction{};
};

struct PageText {
  std::vector<PageTextItem> items;
  std::vector<std::uint32_t> item_groups;
  std::vector<std::uint8_t> item_kinds;
  bool content_incomplete = false;
};

// What the page driver reads of a parsed document.
struct PageSource {
  const weft::ObjectSource& objects;
  const weft::OptionalContentConfig& optional_content;
  const std::vector<weft::PageInfo>& pages;
};

inline constexpr const char* kPageUnreadable = "the page could not be read";
inline constexpr const char* kMixedReplacement =
    "a replacement text span mixes included and excluded content; disable the exclusions to count "
    "this page";

// What the text pages of one document share when they are read one after another on one thread
// with the same settings: the fonts they load, and how many glyphs the page before recorded (room
// is made for as many).
struct DocumentTextCache {
  weft::DocumentFonts fonts;
  std::size_t last_page_glyphs = 0;
};

// The page's text, or an error message. `shared`, when given, holds what the document's pages
// read before left, and keeps what this page adds for the next ones.
std::variant<PageText, std::string> extract_page_text(const PageSource& document,
                                                      std::uint64_t page_index,
                                                      const weft::InterpreterSettings& settings,
                                                      TextOptions options,
                                                      DocumentTextCache* shared = nullptr);

// The text of one page of a parsed document with default options; an exception while reading it
// becomes the message "the page could not be read: " and its reason. The page runs as a run of
// `deadline` (its cancel flag is the run's): one past the limit is skipped with the render pool's
// message for a text job past its limit. `shared` as for `extract_page_text`.
std::variant<PageText, std::string> document_page_text(const weft::ParsedDocument& document,
                                                       std::uint64_t page_index,
                                                       const weft::InterpreterSettings& settings,
                                                       weft::RunDeadline& deadline,
                                                       DocumentTextCache* shared = nullptr);

// The settings a text job outside the pool runs with: the built-in fonts behind the system's faces
// for unembedded Japanese, Chinese and Korean fonts.
weft::InterpreterSettings text_job_settings();

// The page as plain text: a line's items joined (a space before an item marked 1), every line
// ended by "\n".
std::string page_text_lines(const PageText& text);

}  // namespace leafmill::text
