/*
 * Checks UTF-8 decoding and encoding, character properties, trimming, case mapping and safe
 * cutting against fixed tables. Most tests hold rows of input and expected output and run them in
 * one loop, streaming the input into the message so a failing row can be told apart. The encoder's
 * test reads its output back through the decoder, so a decoding fault can show up there as well.
 * Bytes are written as hex escapes, and a literal is split in two where the next letter would
 * otherwise be read as another hex digit.
 */
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The loop has no step of its own: next_code_point moves offset forward. It must consume at
  // least one byte even for ill-formed input, or this would never end.
  for (std::size_t offset = 0; offset < text.size();) out.push_back(next_code_point(text, offset));
  return out;
}

constexpr char32_t kFffd = kReplacementCharacter;
using Chars = std::initializer_list<char32_t>;

// A subpart is the longest run that could still begin a well-formed character. E2 82 is such a
// run, so it gives one U+FFFD and the following `a` is decoded afresh. After ED only 80 to 9F may
// follow, so in ED A0 80 each byte is replaced separately, giving three.
TEST(NextCodePoint, DecodesUtf8AndReplacesEachMaximalSubpart) {
  // The NUL row passes its length explicitly, because a view built from the bare literal would
  // stop at the NUL and be empty.
  const std::pair<std::string_view, std::vector<char32_t>> cases[] = {
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
      {std::string_view("\0", 1), {0}},
      {"\xe2\x82", {kFffd}},                                 // truncated sequence: one subpart
      {"\xe2\x82" "a", {kFffd, U'a'}},
      {"\xf0\x9f\x98", {kFffd}},
      {"\x80", {kFffd}},                                     // lone trail byte
      {"\xff", {kFffd}},
      {"\xc0\xaf", {kFffd, kFffd}},                          // overlong lead never starts a subpart
      {"\xed\xa0\x80", {kFffd, kFffd, kFffd}},               // encoded surrogate
      {"\xf0\x80\x80", {kFffd, kFffd, kFffd}},               // overlong four-byte form
      {"\xf4\x90\x80\x80", {kFffd, kFffd, kFffd, kFffd}},    // past U+10FFFF
      // The Unicode Standard's own example of maximal subparts.
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       {U'a', kFffd, kFffd, kFffd, U'b', kFffd, U'c', kFffd, kFffd, U'd'}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(code_points(input), expected) << input;
}

TEST(AppendUtf8, EncodesScalarValuesAndReplacesTheRest) {
  // The values stand on both sides of each change in encoded length: 7F and 80, 7FF and 800, FFFF
  // and 10000.
  for (const char32_t c : Chars{0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF}) {
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(code_points(text), std::vector<char32_t>{c}) << static_cast<unsigned>(c);
  }
  // Both ends of the surrogate range and the first value past U+10FFFF. The bytes are compared
  // directly here, since EF BF BD is the encoding of U+FFFD itself.
  for (const char32_t c : Chars{0xD800, 0xDFFF, 0x110000}) {
    std::string text;
    append_utf8(text, c);
    EXPECT_EQ(text, "\xef\xbf\xbd") << static_cast<unsigned>(c);
  }
}

TEST(CharacterProperties, WhiteSpaceIsExactlyTheUnicodeProperty) {
  // U+2000 and U+200A are the ends of a range whose nine inner members are not tried; every other
  // code point with the property is listed.
  for (const char32_t c : Chars{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space: separators of ASCII, zero-width and byte-order marks.
  for (const char32_t c : Chars{0x08, 0x1C, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x2060, U'a', 0x110000})
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(CharacterProperties, AlphabeticCoversLettersLetterNumbersAndSomeMarks) {
  // U+2160 is a Roman numeral (a letter number) and U+0345 a combining mark that counts as
  // alphabetic, so testing for the letter categories alone would fail here.
  for (const char32_t c : Chars{U'a', U'Z', 0xAA, 0xE9, 0x05D0, 0x4E00, 0x2160, 0x0345})
    EXPECT_TRUE(is_alphabetic(c)) << static_cast<unsigned>(c);
  // U+0300 is a mark without the property, and U+00B2 is a number but not a letter number.
  for (const char32_t c : Chars{U'1', U'_', U' ', 0x0300, 0xB2, 0x1F600})
    EXPECT_FALSE(is_alphabetic(c)) << static_cast<unsigned>(c);
}

TEST(CharacterProperties, GeneralCategoryNamesEveryCategory) {
  using enum GeneralCategory;
  // One code point for each of the thirty categories. U+D800 must be answered as Cs although it is
  // no scalar value, and the U+0378 row holds only while Unicode leaves that code point
  // unassigned.
  const std::pair<char32_t, GeneralCategory> cases[] = {
      {U'A', Lu},   {U'a', Ll},    {0x01C5, Lt}, {0x02B0, Lm}, {0x05D0, Lo}, {0x0300, Mn},
      {0x0903, Mc}, {0x20DD, Me},  {U'5', Nd},   {0x2160, Nl}, {0xB2, No},   {U' ', Zs},
      {0x2028, Zl}, {0x2029, Zp},  {U'\n', Cc},  {0x200B, Cf}, {0xE000, Co}, {0xD800, Cs},
      {0x0378, Cn}, {U'-', Pd},    {U'(', Ps},   {U')', Pe},   {U'_', Pc},   {U'!', Po},
      {U'+', Sm},   {U'$', Sc},    {U'^', Sk},   {0xA9, So},   {0xAB, Pi},   {0xBB, Pf},
  };
  for (const auto& [c, expected] : cases)
    EXPECT_EQ(general_category(c), expected) << static_cast<unsigned>(c);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // In the last row the outer spaces go, but E2 80 is only the start of a character and not white
  // space, so trimming stops there.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {" \t\na b\r\n", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},                    // U+00A0, U+3000
      {"\xe2\x80\xa8x\xc2\x85", "x"},                    // U+2028, U+0085
      {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},                // inside stays
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not white space
      {" \xe2\x80 ", "\xe2\x80"},                        // ill-formed bytes are kept
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_white_space(input), expected) << input;

  const std::string_view text = "  kept  ";
  // The result is a view into the caller's bytes, two past the start here, so it is usable only
  // while that text lives.
  EXPECT_EQ(trim_white_space(text).data(), text.data() + 2);
}

TEST(LowerFull, MapsEachCodePointAloneInTheRootLocale) {
  // The output length cannot be taken from the input: C4 B0 grows from two bytes to three, while
  // the Kelvin sign shrinks from three bytes to one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"ABC xyz 1-_", "abc xyz 1-_"},
      {"I", "i"},                                        // not the Turkish dotless i
      {"\xc4\xb0", "i\xcc\x87"},                         // U+0130 grows to U+0069 U+0307
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"},  // final sigma stays σ
      {"\xc3\x80\xc3\x89", "\xc3\xa0\xc3\xa9"},          // ÀÉ
      {"\xe1\xba\x9e", "\xc3\x9f"},                      // capital sharp s
      {"\xc7\x84\xc7\x85", "\xc7\x86\xc7\x86"},          // DŽ and title-case Dž
      {"\xe2\x84\xaa\xe2\x84\xa6", "k\xcf\x89"},         // Kelvin and Ohm signs
      {"\xff", "\xef\xbf\xbd"},                          // ill-formed byte reads as U+FFFD
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(lower_full(input), expected) << input;
}

TEST(UpperFull, MapsEachCodePointAloneInTheRootLocale) {
  // Upper-casing cannot be undone by lower-casing: both sigmas become CE A3, and one ß becomes two
  // letters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"abc XYZ 1-_", "ABC XYZ 1-_"},
      {"i", "I"},                                 // not the Turkish dotted capital
      {"stra\xc3\x9f" "e", "STRASSE"},            // ß grows to SS
      {"\xef\xac\x81", "FI"},                    // the fi ligature
      {"\xcf\x82\xcf\x83", "\xce\xa3\xce\xa3"},    // both small sigmas
      {"\xff", "\xef\xbf\xbd"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(upper_full(input), expected) << input;
}

TEST(Utf8Validity, PrefixCutCharacterAndBoundaries) {
  const struct {
    std::string_view text;
    // Bytes before the first fault, which is also the start of a character left unfinished at the
    // end.
    std::size_t valid_prefix;
    // True when the bytes after the valid prefix could still be completed by more input. In `a` 80
    // C3 the final C3 could be, but the 80 before it could not, so the answer is false.
    bool cut_inside_character;
  } cases[] = {
      {"", 0, false},
      {"abc\xc3\xa9", 5, false},
      {"abc\xc3", 3, true},                    // first byte of a two-byte character
      {"ab\xe2\x82", 2, true},
      {"ab\xf0\x9f\x98", 2, true},
      {"ab\xff", 2, false},                    // never a lead byte
      {"ab\xe0\x80", 2, false},               // E0 80 cannot begin a character
      {"ab\xed\xa0", 2, false},               // a surrogate
      {"a\xc3" "b", 1, false},                 // ill-formed inside, not at the end
      {"a\x80\xc3", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8_prefix(c.text), c.valid_prefix) << c.text;
    // Text is valid exactly when its valid prefix covers it, so this expectation needs no column
    // of its own.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid_prefix == c.text.size()) << c.text;
    EXPECT_EQ(ends_inside_character(c.text), c.cut_inside_character) << c.text;
  }
  const std::string_view euro = "ab\xe2\x82\xac" "c";
  // Indexed by limit. The euro sign fills bytes 2 to 4, so limits 3 and 4 fall back to 2, 5 is a
  // boundary again, and 7 lies past the end and gives the size, 6.
  const std::size_t boundaries[] = {0, 1, 2, 2, 2, 5, 6, 6};
  for (std::size_t limit = 0; limit < std::size(boundaries); ++limit)
    EXPECT_EQ(utf8_boundary_at_or_below(euro, limit), boundaries[limit]) << limit;
  // FF and the truncated E2 82 are one subpart each, so three bad bytes become two replacement
  // characters.
  EXPECT_EQ(utf8_lossy("a\xff\xe2\x82" "b"), "a\xef\xbf\xbd\xef\xbf\xbd" "b");
}

TEST(FirstCharacters, CutsAfterWholeCodePointsOnly) {
  const struct {
    std::string_view text;
    // Counted in code points, not bytes: a count of 2 on the emoji row keeps 1 + 4 = 5 bytes. A
    // count beyond the end gives the whole text.
    std::size_t count;
    std::string_view first;
  } cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {"\xc3\xa9t\xc3\xa9", 1, "\xc3\xa9"},
      {"\xc3\xa9t\xc3\xa9", 3, "\xc3\xa9t\xc3\xa9"},
      {"a\xf0\x9f\x98\x80" "b", 2, "a\xf0\x9f\x98\x80"},
      {"\xe2\x82\xac\xe2\x82\xac", 1, "\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_characters(c.text, c.count), c.first) << c.text << " " << c.count;
}

}  // namespace
}  // namespace tw
