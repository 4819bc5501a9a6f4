/*
 * Decodes, checks, trims and case-maps UTF-8 text with ICU's macros and property functions. Lossy
 * conversion and case mapping read through next_code_point and write through append_utf8, so
 * ill-formed input comes out as U+FFFD and not as an error. The prefix checks use the decoder that
 * reports bad bytes as a negative value instead. The last two functions look only at whether a
 * byte is a trail byte, which is why they need well-formed text.
 */
#include "core/unicode.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tw {

// general_category casts ICU's number straight to the enum, so both numberings must agree. These
// are spot checks at the two ends and at places between; the last one stops the build if ICU's
// number of categories changes.
static_assert(static_cast<int>(GeneralCategory::Cn) == U_UNASSIGNED);
static_assert(static_cast<int>(GeneralCategory::Lu) == U_UPPERCASE_LETTER);
static_assert(static_cast<int>(GeneralCategory::Mc) == U_COMBINING_SPACING_MARK);
static_assert(static_cast<int>(GeneralCategory::Cs) == U_SURROGATE);
static_assert(static_cast<int>(GeneralCategory::Pf) == U_FINAL_PUNCTUATION);
static_assert(static_cast<int>(GeneralCategory::Pf) + 1 == U_CHAR_CATEGORY_COUNT);

char32_t next_code_point(std::string_view text, std::size_t& offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 code_point = 0;
  U8_NEXT_OR_FFFD(bytes, offset, text.size(), code_point);
  return static_cast<char32_t>(code_point);
}

namespace {

bool is_scalar_value(char32_t code_point) {
  return code_point <= 0x10FFFF && !(code_point >= 0xD800 && code_point <= 0xDFFF);
}

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
  // U8_APPEND_UNSAFE checks nothing, so whatever is not a scalar value has to be replaced before
  // it runs.
  if (!is_scalar_value(code_point)) code_point = kReplacementCharacter;
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(code_point));
  out.append(reinterpret_cast<const char*>(buffer), length);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A starting size only: one stray byte grows into the three bytes of U+FFFD, so the result can
  // be longer than the input.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
  return out;
}

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

bool is_alphabetic(char32_t code_point) { return u_isUAlphabetic(static_cast<UChar32>(code_point)); }

GeneralCategory general_category(char32_t code_point) {
  return static_cast<GeneralCategory>(u_charType(static_cast<UChar32>(code_point)));
}

std::string_view trim_white_space(std::string_view text) { return trim_code_points(text, is_white_space); }

// Walks in from both ends only, so a long text with little to trim (a streamed data line of many
// megabytes) is not decoded whole.
std::string_view trim_code_points(std::string_view text, bool (*drop)(char32_t)) {
  std::size_t begin = 0;
  // `next` runs ahead and `begin` follows only once `drop` has accepted the character, so the
  // first character kept stays in the result.
  for (std::size_t next = 0; begin < text.size() && drop(next_code_point(text, next)); begin = next) {}
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<int32_t>(text.size());
  while (end > static_cast<int32_t>(begin)) {
    int32_t previous = end;
    UChar32 code_point = 0;
    // Stepping back is bounded by `begin`, so the two walks cannot cross. For " a " `begin` is 1,
    // `end` goes from 3 to 2, then "a" stops the loop and substr(1, 1) is left. When everything
    // was dropped from the front, the loop does not run and the view is empty.
    U8_PREV_OR_FFFD(bytes, static_cast<int32_t>(begin), previous, code_point);
    if (!drop(static_cast<char32_t>(code_point))) break;
    end = previous;
  }
  return text.substr(begin, static_cast<std::size_t>(end) - begin);
}

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

void append_case_mapped(std::string& out, char32_t code_point, CaseMapping map) {
  if (!is_scalar_value(code_point)) return append_utf8(out, code_point);
  UChar source[U16_MAX_LENGTH];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(code_point));
  // No code point maps to more than three.
  UChar mapped[3 * U16_MAX_LENGTH];
  UErrorCode status = U_ZERO_ERROR;
  // A result that fills the buffer exactly leaves no room for a terminator. ICU reports that as a
  // warning, which U_FAILURE does not count, and the code below goes by the returned length.
  const int32_t mapped_length = map(mapped, 3 * U16_MAX_LENGTH, source, source_length, "", &status);
  // Fails only without ICU's case data; the character then stays as it is.
  if (U_FAILURE(status)) {
    append_utf8(out, code_point);
    return;
  }
  // The result is UTF-16, so a character outside the BMP takes two units and has to be joined
  // again before it is written as UTF-8.
  for (int32_t i = 0; i < mapped_length;) {
    UChar32 c = 0;
    U16_NEXT_UNSAFE(mapped, i, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

std::string case_mapped(std::string_view text, void (*append)(std::string&, char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) append(out, next_code_point(text, offset));
  return out;
}

}  // namespace

void append_lower_full(std::string& out, char32_t code_point) { append_case_mapped(out, code_point, u_strToLower); }

void append_upper_full(std::string& out, char32_t code_point) { append_case_mapped(out, code_point, u_strToUpper); }

std::string lower_full(std::string_view text) { return case_mapped(text, append_lower_full); }

std::string upper_full(std::string_view text) { return case_mapped(text, append_upper_full); }

std::size_t valid_utf8_prefix(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t offset = 0; offset < length;) {
    const int32_t start = offset;
    UChar32 code_point = 0;
    U8_NEXT(bytes, offset, length, code_point);
    // U8_NEXT has already moved `offset` past the bad bytes, hence the saved start: "a" followed
    // by the byte FF gives 1.
    if (code_point < 0) return static_cast<std::size_t>(start);
  }
  return text.size();
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

bool ends_inside_character(std::string_view text) {
  const std::string_view tail = text.substr(valid_utf8_prefix(text));
  // A cut character has at most three bytes, one less than the longest form. An empty tail means
  // the text is well-formed, and leaving here also keeps bytes[0] below in range.
  if (tail.empty() || tail.size() >= U8_MAX_LENGTH) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(tail.data());
  const auto length = static_cast<int32_t>(tail.size());
  int32_t offset = 0;
  UChar32 code_point = 0;
  U8_NEXT(bytes, offset, length, code_point);
  // One maximal subpart spanning the whole tail, shorter than its lead byte announces.
  const int32_t announced = bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3 : 2;
  // The tail E2 82 gives true: decoding uses both bytes and E2 announces 3. E2 41 gives false,
  // because decoding stops after E2 with `offset` 1 against `length` 2.
  return offset == length && U8_IS_LEAD(bytes[0]) && length < announced;
}

std::size_t utf8_boundary_at_or_below(std::string_view text, std::size_t limit) {
  // Also keeps text[limit] below in range. In "aé" (61 C3 A9) a limit of 2 lands on the trail byte
  // A9 and steps back to 1, the start of "é".
  if (limit >= text.size()) return text.size();
  while (limit > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[limit]))) --limit;
  return limit;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t started = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (U8_IS_TRAIL(static_cast<std::uint8_t>(text[i]))) continue;
    // The cut falls at the start of the first character not wanted, so the trail bytes of the last
    // wanted one are kept: for "é!" and a count of 1 it happens at i = 2. A count of 0 gives an
    // empty view.
    if (started == count) return text.substr(0, i);
    ++started;
  }
  return text;
}

}  // namespace tw
