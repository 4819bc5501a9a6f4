/*
 * Checks the decoding of text strings to UTF-8 and the letter and roman forms of page labels
 * against expected values. The decoder puts U+FFFD in place of what it cannot decode; the label
 * functions take a number and a length limit, and give no value when the label would be too long.
 */
#include <gtest/gtest.h>

#include "cos/page_labels.hpp"
#include "cos/text_string.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

TEST(TextString, PicksTheEncodingAndDropsLeadingByteOrderMarks) {
    // FE FF selects UTF-16BE and EF BB BF UTF-8; with no mark, C3 A9 is read as UTF-8 but E9 or 18
    // 41 as PDFDocEncoding. Repeated marks are dropped only at the start: after the A, FE FF stays
    // as U+FEFF. An odd last byte is dropped, and each lone surrogate becomes one U+FFFD.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{0xFE, 0xFF}, ""},
        {{0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41}, "\xEF\xBF\xBD" "A"},
        {{0xFE, 0xFF, 0xDC, 0x00, 0xD8, 0x3D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x41}, "A"},
        {{0xFE, 0xFF, 0x00, 0x41, 0xFE, 0xFF}, "A\xEF\xBB\xBF"},
        {{0xEF, 0xBB, 0xBF, 0x61, 0xFF, 0x62}, "a\xEF\xBF\xBD" "b"},
        {{0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x61}, "a"},
        {{0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0x61}, "\xEF\xBF\xBD" "a"},
        {{0xEF, 0xBB, 0xBF, 0xF0, 0x80, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0xE9}, "\xC3\xA9"},
        {{0x18, 0x41}, "\xCB\x98" "A"},
        {{0xC3, 0xA9, 0x18}, "\xC3\xA9\x18"},
        {{0x80, 0x9F}, "\xE2\x80\xA2\xEF\xBF\xBD"},
        {{0xA0}, "\xE2\x82\xAC"},
        {{0x9E, 0x0A}, "\xC5\xBE\n"},
        {{}, ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(decode_text_string(input), expected) << testing::PrintToString(input);
}

TEST(PageLabels, LettersRepeatPastZ) {
    EXPECT_EQ(page_label_letters(0, 10), "a");
    EXPECT_EQ(page_label_letters(1, 10), "a");
    EXPECT_EQ(page_label_letters(26, 10), "z");
    EXPECT_EQ(page_label_letters(27, 10), "aa");
    EXPECT_EQ(page_label_letters(52, 10), "zz");
    // The letter repeats (n - 1) / 26 + 1 times, so 53 gives 52 / 26 + 1 = 3.
    EXPECT_EQ(page_label_letters(53, 10), "aaa");
    EXPECT_EQ(page_label_letters(1, 0), std::nullopt);
    // 26624 is 26 x 1024, so z repeats 1024 times. The next number needs 1025 letters and is
    // refused even though the limit passed is 2000.
    EXPECT_EQ(page_label_letters(26624, 2000), std::string(1024, 'z'));
    EXPECT_EQ(page_label_letters(26625, 2000), std::nullopt);
    EXPECT_EQ(page_label_letters(UINT64_MAX, 2000), std::nullopt);
}

TEST(PageLabels, RomanNumeralsWithinTheLimit) {
    EXPECT_EQ(page_label_roman(1994, 100), "mcmxciv");
    EXPECT_EQ(page_label_roman(0, 100), "");
    EXPECT_EQ(page_label_roman(4000, 100), "mmmm");
    EXPECT_EQ(page_label_roman(1'024'000, 1024), std::string(1024, 'm'));
    EXPECT_EQ(page_label_roman(1'024'001, 1024), std::nullopt);
    // The limit counts characters, not the value: 8 is viii, four of them, while 4 is iv and fits.
    EXPECT_EQ(page_label_roman(8, 3), std::nullopt);
    EXPECT_EQ(page_label_roman(4, 3), "iv");
    EXPECT_EQ(page_label_roman(UINT64_MAX, UINT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace weft::test
