#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace leafmill::text::detail {

// Reads the code point at byte offset `at` and advances past it; an invalid sequence reads as
// U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Bidi kind of an item when a right-to-left line is reordered.
enum class BidiKind : std::uint8_t { left = 0, right = 1, number = 2, neutral = 3 };

// Everything the layout asks about one item's text, found in one pass over it.
struct TextTraits {
  bool blank = true;          // empty or only White_Space
  bool starts_blank = false;  // first character is White_Space
  bool ends_blank = false;    // last character is White_Space
  bool marks_only = false;    // non-empty and every character a mark
  bool ltr_marks_only = false;  // marks_only and no right-to-left character
  bool has_rtl = false;         // holds an is_rtl_char character
  bool has_wide_cjk = false;
  bool tight_marks = false;     // ltr_marks_only with a character of a tight mark script
  bool leader_like = false;     // non-empty, no letter, digit or blank
  bool only_rtl_alnum = true;   // no letter or digit outside the right-to-left blocks
  bool number_separator = false;   // exactly one of + , - . / : U+066B U+066C
  bool number_terminator = false;  // non-empty, only currency, percent and degree signs
  std::uint8_t direction_class = 2;  // 0 left to right, 1 right to left, 2 neither
  BidiKind bidi_kind = BidiKind::neutral;
  std::uint32_t ltr_letters = 0;  // left-to-right letters, marks skipped
  std::uint32_t rtl_letters = 0;  // right-to-left letters, marks skipped
};

// The traits of a text in one pass over it, and those of each one-byte ASCII text, made by it.
TextTraits traits_of_text(std::string_view text);
std::array<TextTraits, 0x80> ascii_text_traits();

// Inline: every kept item asks, and most are one ASCII character, whose traits are made once.
inline TextTraits text_traits(std::string_view text) {
  static const std::array<TextTraits, 0x80> ascii = ascii_text_traits();
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < ascii.size())
    return ascii[static_cast<unsigned char>(text[0])];
  return traits_of_text(text);
}

}  // namespace leafmill::text::detail
