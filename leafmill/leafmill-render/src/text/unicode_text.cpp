/*
 * Decodes UTF-8 and sums up an item's text as the traits that layout asks for. One pass decodes
 * each code point, puts it to the character predicates and folds the answers into flags: "all"
 * flags start true and are cleared by a counterexample, "any" flags start false. ASCII is mostly
 * answered by plain ranges and ICU is asked above it. The table for one-byte texts is built by the
 * same pass, so both routes in text_traits agree.
 */
#include "unicode_text.h"

#include <unicode/uchar.h>

#include <array>
#include <string>

namespace leafmill::text::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in_range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
bool is_ascii_letter(char32_t c) { return in_range(c, 'a', 'z') || in_range(c, 'A', 'Z'); }
bool is_ascii_digit(char32_t c) { return in_range(c, '0', '9'); }

// Goes by blocks, not by bidi class, so digits and marks inside these blocks count too: U+0660 is
// both right-to-left and numeric.
bool is_rtl_char(char32_t c) {
  return in_range(c, 0x0590, 0x08FF) || in_range(c, 0xFB1D, 0xFDFF) ||
         in_range(c, 0xFE70, 0xFEFF) || in_range(c, 0x10800, 0x10FFF) ||
         in_range(c, 0x1E800, 0x1EFFF);
}

// Bidi_Class NSM.
bool is_mark(char32_t c) {
  // ASCII has no nonspacing marks, so the ICU call is spared there.
  return c >= 0x80 && u_charDirection(static_cast<UChar32>(c)) == U_DIR_NON_SPACING_MARK;
}

// White_Space.
bool is_blank_char(char32_t c) {
  if (c < 0x80) return c == ' ' || in_range(c, 0x09, 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

// General category Nd, Nl or No.
bool is_numeric(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c);
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_wide_cjk(char32_t c) {
  return in_range(c, 0x1100, 0x11FF) || in_range(c, 0x2E80, 0x9FFF) ||
         in_range(c, 0xAC00, 0xD7AF) || in_range(c, 0xF900, 0xFAFF) ||
         in_range(c, 0xFF00, 0xFFEF) || in_range(c, 0x20000, 0x3134F);
}

// Scripts whose combining marks are set close to their base with no word gap.
bool is_tight_mark_script(char32_t c) {
  return in_range(c, 0x0300, 0x036F) || in_range(c, 0x0900, 0x0DFF) ||
         in_range(c, 0x0E00, 0x0EFF) || in_range(c, 0x1000, 0x109F) ||
         in_range(c, 0x1780, 0x17FF);
}

bool is_number_terminator(char32_t c) {
  return in_range(c, 0x23, 0x25) || in_range(c, 0xA2, 0xA5) || c == 0xB0 || c == 0x066A ||
         c == 0x2030 || in_range(c, 0x20A0, 0x20CF);
}

bool is_number_separator_char(char32_t c) {
  return c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == 0x066B ||
         c == 0x066C;
}

bool is_ltr_letter(char32_t c) {
  return is_ascii_letter(c) || (c >= 0xAA && is_alphabetic(c) && !is_rtl_char(c));
}

// Letters of any direction and digits, as direction classification counts them.
bool is_letter_or_number_from_latin1(char32_t c) {
  // U+00AA is the first alphabetic character after ASCII and U+00B2 the first numeric one, so the
  // bounds only save lookups.
  return is_ascii_letter(c) || is_ascii_digit(c) || (c >= 0xAA && is_alphabetic(c)) ||
         (c >= 0xB2 && is_numeric(c));
}

}  // namespace

// Needs `at` to be inside the text. E4 B8 AD gives 4, then 0x138, then U+4E2D, six bits being
// added per continuation byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t smallest = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 would pass U+10FFFF, so they
  // fall to the last branch with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07u, smallest = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  // Checked before the loop, which reads up to length - 1 bytes past the lead.
  if (text.size() - at < length) {
    ++at;
    return kReplacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0u) != 0x80u) {
      // Only the lead is consumed, so E4 41 42 reads as U+FFFD, "A", "B" and no valid character is
      // swallowed.
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3Fu);
  }
  // Refuses overlong forms, surrogates and values out of range. E0 80 80 decodes to 0, below
  // 0x800, and so reads as three U+FFFD in all.
  if (c < smallest || c > 0x10FFFF || in_range(c, 0xD800, 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return c;
}

TextTraits traits_of_text(std::string_view text) {
  TextTraits traits;
  // The "all" flags would hold vacuously for an empty text; the defaults report it as blank and
  // not as marks or leaders.
  if (text.empty()) return traits;
  bool all_marks = true;
  bool all_ltr_marks = true;
  bool has_tight = false;
  bool all_leader = true;
  bool all_terminators = true;
  bool any_ltr_letter = false;
  bool any_letter_or_number = false;
  bool any_rtl_non_digit = false;
  bool any_number = false;
  bool any_letter = false;
  std::size_t count = 0;
  char32_t only = 0;
  bool last_blank = false;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const char32_t c = next_code_point(text, at);
    // Holds the last character read, which is the only one when count ends at 1.
    only = c;
    const bool blank = is_blank_char(c);
    const bool mark = is_mark(c);
    const bool rtl = is_rtl_char(c);
    const bool alphabetic = is_alphabetic(c);
    const bool numeric = is_numeric(c);
    if (count == 0) traits.starts_blank = blank;
    last_blank = blank;
    if (!blank) traits.blank = false;
    if (!mark) all_marks = false;
    if (!mark || rtl) all_ltr_marks = false;
    if (is_tight_mark_script(c)) has_tight = true;
    if (rtl) traits.has_rtl = true;
    if (is_wide_cjk(c)) traits.has_wide_cjk = true;
    if (alphabetic || numeric || blank) all_leader = false;
    if ((alphabetic || numeric) && !rtl) traits.only_rtl_alnum = false;
    if (!is_number_terminator(c)) all_terminators = false;
    if (rtl && !numeric) any_rtl_non_digit = true;
    if (c >= 0xB2 ? numeric : is_ascii_digit(c)) any_number = true;
    if (c >= 0xAA ? alphabetic : is_ascii_letter(c)) any_letter = true;
    // Some combining marks are alphabetic, so they are kept out of the letter counts and the
    // direction class.
    if (!mark) {
      const bool ltr_letter = is_ltr_letter(c);
      if (ltr_letter) {
        any_ltr_letter = true;
        ++traits.ltr_letters;
      } else if (rtl && alphabetic) {
        ++traits.rtl_letters;
      }
      if (is_letter_or_number_from_latin1(c)) any_letter_or_number = true;
    }
  }
  traits.ends_blank = last_blank;
  traits.marks_only = all_marks;
  traits.ltr_marks_only = all_ltr_marks;
  traits.tight_marks = all_ltr_marks && has_tight;
  traits.leader_like = all_leader;
  traits.number_separator = count == 1 && is_number_separator_char(only);
  traits.number_terminator = all_terminators;
  // One left-to-right letter decides for 0. Without one, right-to-left letters or digits give 1,
  // so "12" is 1 and "--" is 2.
  traits.direction_class = any_ltr_letter ? 0 : (any_letter_or_number ? 1 : 2);
  // The order sets the priority: "a1" is a number, a Hebrew letter with a digit is right. Marks
  // are tested before letters because some count as both. Text matching no case, such as ".",
  // stays neutral.
  if (any_rtl_non_digit) {
    traits.bidi_kind = BidiKind::right;
  } else if (any_number) {
    traits.bidi_kind = BidiKind::number;
  } else if (all_marks) {
    traits.bidi_kind = BidiKind::neutral;
  } else if (any_letter) {
    traits.bidi_kind = BidiKind::left;
  }
  return traits;
}

std::array<TextTraits, 0x80> ascii_text_traits() {
  std::array<TextTraits, 0x80> table;
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = traits_of_text(std::string(1, static_cast<char>(c)));
  return table;
}

}  // namespace leafmill::text::detail
