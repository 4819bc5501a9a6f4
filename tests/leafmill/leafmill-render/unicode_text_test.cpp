/*
 * Checks what text_traits reports for short UTF-8 strings. A table covers the traits used for
 * reordering, and single expectations cover the remaining flags and the letter counts.
 */
#include <gtest/gtest.h>

#include "unicode_text.h"

namespace leafmill::text::detail {
namespace {

// bidi_kind and direction_class are separate answers and need not agree: a lone Hebrew point is
// `right` with class 2, and "a1" followed by a Hebrew letter is `right` with class 0.
struct TraitCase {
  const char* text;
  BidiKind kind;
  int direction_class;
  bool blank;
  bool marks_only;
  bool has_rtl;
};

TEST(TextTraits, ClassifiesItemsForReordering) {
  const std::vector<TraitCase> cases = {
      {"", BidiKind::neutral, 2, true, false, false},
      {" \t\u00A0", BidiKind::neutral, 2, true, false, false},
      {"word", BidiKind::left, 0, false, false, false},
      {"שלום", BidiKind::right, 1, false, false, true},
      {"\u05B8", BidiKind::right, 2, false, true, true},        // Hebrew point: a mark in the block
      {"\u0301", BidiKind::neutral, 2, false, true, false},     // combining acute
      {"42", BidiKind::number, 1, false, false, false},
      {"\u0663", BidiKind::number, 1, false, false, true},      // Arabic-Indic three
      {"\u00B2", BidiKind::number, 1, false, false, false},     // superscript two: No
      {"\u5341", BidiKind::left, 0, false, false, false},       // CJK ten: a letter, not a number
      {"%", BidiKind::neutral, 2, false, false, false},
      {"a1\u05D0", BidiKind::right, 0, false, false, true},
      {"\xFF", BidiKind::neutral, 2, false, false, false},      // invalid byte reads as U+FFFD
  };
  // The text is added to each message because the loop goes on after a failure and the line number
  // alone does not tell which row failed.
  for (const auto& c : cases) {
    const TextTraits traits = text_traits(c.text);
    EXPECT_EQ(traits.bidi_kind, c.kind) << c.text;
    EXPECT_EQ(traits.direction_class, c.direction_class) << c.text;
    EXPECT_EQ(traits.blank, c.blank) << c.text;
    EXPECT_EQ(traits.marks_only, c.marks_only) << c.text;
    EXPECT_EQ(traits.has_rtl, c.has_rtl) << c.text;
  }
}

TEST(TextTraits, FlagsLeadersSeparatorsAndTerminators) {
  // One letter among the dots is enough to lose leader_like, and number_separator holds for a lone
  // comma but not for two.
  EXPECT_TRUE(text_traits("....").leader_like);
  EXPECT_FALSE(text_traits("..a").leader_like);
  EXPECT_TRUE(text_traits(",").number_separator);
  EXPECT_FALSE(text_traits(",,").number_separator);
  EXPECT_TRUE(text_traits("%\u20AC").number_terminator);
  EXPECT_TRUE(text_traits("\u0E31").tight_marks);
  EXPECT_FALSE(text_traits("\u064E").tight_marks);
  EXPECT_TRUE(text_traits(" a").starts_blank);
  EXPECT_TRUE(text_traits("a ").ends_blank);
  EXPECT_EQ(text_traits("ab\u05D0\u05D1\u05D2").rtl_letters, 3u);
  // The string has three code points, but the combining accent is not counted as a letter.
  EXPECT_EQ(text_traits("ab\u0301").ltr_letters, 2u);
}

}  // namespace
}  // namespace leafmill::text::detail
