/*
 * Runs the fixed regular expressions over UTF-8 text with ICU, which itself works on UTF-16. A
 * search converts the text, takes the compiled pattern from a shared table, and maps the offsets
 * of each match back to bytes of the original text. The public searches share one loop and differ
 * in whether their callback lets it go on after a match.
 */
#include "auto_import/patterns.hpp"

#include <memory>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

// The position here must equal the pattern's `slot`: compile_all fills the table by position and
// compiled() reads it by slot. A wrong order would silently run another pattern.
constexpr std::array<const Pattern*, kPatternCount> kPatterns = {
    &COURSE_CODE_PATTERN, &SHORT_CODE_PATTERN, &YEAR_PATTERN, &NUMBERING_PATTERN};

using CompiledPatterns = std::array<std::unique_ptr<icu::RegexPattern>, kPatternCount>;

CompiledPatterns compile_all() {
  CompiledPatterns compiled;
  for (std::size_t slot = 0; slot < kPatternCount; ++slot) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(kPatterns[slot]->text.data(),
                                                                      static_cast<int32_t>(kPatterns[slot]->text.size())));
    compiled[slot].reset(icu::RegexPattern::compile(source, 0, where, status));
    if (U_FAILURE(status)) throw std::logic_error("a built-in pattern does not compile");
  }
  return compiled;
}

const icu::RegexPattern& compiled(const Pattern& pattern) {
  // Initialisation of a local static is thread-safe, so concurrent first searches compile the
  // table once. If compiling throws, the next call tries again.
  static const CompiledPatterns patterns = compile_all();
  return *patterns.at(pattern.slot);
}

// The text as UTF-16, with the UTF-8 offset of every UTF-16 index (one past the end included), so
// that ICU's offsets can be mapped back before UTF-8 is cut.
struct Utf16Text {
  icu::UnicodeString text;
  std::vector<std::size_t> utf8_offset;
};

Utf16Text to_utf16(std::string_view text) {
  Utf16Text out;
  out.utf8_offset.reserve(text.size() + 1);
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t start = offset;
    const char32_t c = next_code_point(text, offset);
    out.text.append(static_cast<UChar32>(c));
    // A character above U+FFFF takes two UTF-16 units, and both map to its first byte. For a
    // four-byte emoji followed by "a" the offsets are 0, 0, 4 and, with the end added below, 5.
    out.utf8_offset.insert(out.utf8_offset.end(), c > 0xFFFF ? 2 : 1, start);
  }
  // A match that reaches the end of the text has its end offset one past the last unit, so that
  // index needs an entry too.
  out.utf8_offset.push_back(text.size());
  return out;
}

RegexMatch::Span span_of(const icu::RegexMatcher& matcher, int group, const Utf16Text& text) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t begin = matcher.start(group, status);
  const int32_t end = matcher.end(group, status);
  // ICU reports -1 for a group that took no part in the match; it becomes the default span at
  // npos.
  if (U_FAILURE(status) || begin < 0 || end < 0) return {};
  return {text.utf8_offset[static_cast<std::size_t>(begin)], text.utf8_offset[static_cast<std::size_t>(end)]};
}

// Runs `pattern` over `text`, calling `on_match` for each match until it answers false.
template <class OnMatch>
void for_each_match(const Pattern& pattern, std::string_view text, OnMatch on_match) {
  const Utf16Text utf16 = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  // The matcher keeps a reference to the UTF-16 text instead of a copy, so `utf16` has to live as
  // long as the matcher.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled(pattern).matcher(utf16.text, status));
  if (U_FAILURE(status)) throw std::runtime_error("no regular-expression matcher");
  const int groups = matcher->groupCount();
  while (matcher->find(status) && U_SUCCESS(status)) {
    RegexMatch match;
    for (int g = 0; g <= groups && g < static_cast<int>(match.groups.size()); ++g)
      match.groups[static_cast<std::size_t>(g)] = span_of(*matcher, g, utf16);
    if (!on_match(match)) return;
  }
}

}  // namespace

// The view points into `text`, which must be the same text that was searched, since the offsets
// mean nothing in another one.
std::string_view RegexMatch::group(std::string_view text, std::size_t index) const {
  const Span& span = groups.at(index);
  if (span.begin == std::string_view::npos) return {};
  return text.substr(span.begin, span.end - span.begin);
}

std::vector<RegexMatch> find_all(const Pattern& pattern, std::string_view text) {
  std::vector<RegexMatch> matches;
  for_each_match(pattern, text, [&](const RegexMatch& match) {
    matches.push_back(match);
    return true;
  });
  return matches;
}

std::optional<RegexMatch> find_first(const Pattern& pattern, std::string_view text) {
  std::optional<RegexMatch> first;
  for_each_match(pattern, text, [&](const RegexMatch& match) {
    first = match;
    return false;
  });
  return first;
}

bool matches_anywhere(const Pattern& pattern, std::string_view text) { return find_first(pattern, text).has_value(); }

}  // namespace tw::auto_import
