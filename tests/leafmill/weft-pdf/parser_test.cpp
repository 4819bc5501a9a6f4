/*
 * Checks the object parser on short inputs, comparing the value or error text and also the
 * position where the lexer stops. Tables of cases run through one checker, which turns results
 * into text with integers and reals kept apart. A second, quicker reader for plain operands is
 * held to the general parser's results. The last tests probe the limits on nesting depth and on
 * the number of objects parsed, the latter by starting the lexer's counter just below its maximum.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "cos/parser/plain_object.hpp"
#include "cos/write_object.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

// Integers and reals tagged so that 5 and 5.0 differ; everything else in PDF syntax.
std::string describe(const PdfObject& object) {
    if (const auto* i = object.as<std::int64_t>()) return fmt::format("i:{}", *i);
    if (const auto* r = object.as<double>()) return fmt::format("r:{}", *r);
    return write_pdf_syntax(object);
}

struct ParseCase {
    std::string input;
    std::string expected;  // describe() of the result, or the error text
    std::uint64_t end;     // lexer position afterwards
};

// The end position is compared for failures as well: an error often names the start of the bad
// token while the lexer already stands behind it, as with "---5", reported at byte 0 but ending at
// 4.
void check_cases(const std::vector<ParseCase>& cases) {
    for (const auto& c : cases) {
        std::uint64_t end = 0;
        const auto result = parse_text(c.input, &end);
        EXPECT_EQ(result ? describe(*result) : error_text(result.error()), c.expected) << c.input;
        EXPECT_EQ(end, c.end) << c.input;
    }
}

// After an integer the parser looks ahead for a generation and R. If they do not follow, it
// returns to the end of the first number, which is why "12 0 obj" ends at 2. Comments may stand
// between the parts, but a signed or real generation rules a reference out.
TEST(Parser, NumbersAndReferenceLookahead) {
    // Object numbers go up to 4294967295; one more and the number stays a plain integer.
    // Generation 70000 is clamped to 65535, but 99999999999 becomes 0. An integer too big for 64
    // bits turns into a real. One surplus sign is tolerated, two are not. In a token with a point
    // the longest numeric start counts and the rest is swallowed, so "1.5.3" gives 1.5 and ends at
    // 5, while "12abc" is an error.
    check_cases({
        {"12 0 R", "12 0 R", 6},
        {"12 0 obj", "i:12", 2},
        {"12 R", "i:12", 2},
        {"-1 0 R", "i:-1", 2},
        {"12 0.0 R", "i:12", 2},
        {"12 +0 R", "i:12", 2},
        {"4294967296 0 R", "i:4294967296", 10},
        {"4294967295 0 R", "4294967295 0 R", 14},
        {"12 0 Rx", "i:12", 2},
        {"12 70000 R", "12 65535 R", 10},
        {"12 99999999999 R", "12 0 R", 16},
        {"12 % note\n0 R", "12 0 R", 13},
        {"+5", "i:5", 2},
        {"++5", "i:5", 3},
        {"--5", "i:-5", 3},
        {"---5", "syntax error at byte 0: bad number ---5", 4},
        {"+", "syntax error at byte 0: bad number +", 1},
        {"-", "syntax error at byte 0: bad number -", 1},
        {"1e5", "r:100000", 3},
        {"-inf", "r:-inf", 4},
        {"12abc", "syntax error at byte 0: bad number 12abc", 5},
        {"9223372036854775808", "r:9.223372036854776e+18", 19},
        {"1.5.3", "r:1.5", 5},
        {"--1.5", "r:-1.5", 5},
        {"1.5e", "r:1.5", 4},
        {"1.5e2x", "r:150", 6},
        {".", "r:0", 1},
        {"-.", "r:0", 2},
        {"5.", "r:5", 2},
        {"-.25", "r:-0.25", 4},
        {"1.0e999", "r:inf", 7},
        {"1\xff", "syntax error at byte 2: bad number", 2},
    });
}

// The quick reader of plain operands either declines, leaving the lexer where it was, or gives the
// general parser's object (integer or real as the parser types it, bit for bit) and end position.
TEST(Parser, PlainObjectsReadAsTheGeneralParserReadsThem) {
    // The flag says whether the quick reader must accept the input. "12 0 R" has to be declined
    // because it is a reference, but "4294967296 0 R" is accepted since that number is too large
    // to be one. Integers of 15 digits are taken, those of 16 are left to the general parser.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"12 ", true},          {"-3]", true},           {"0.5/", true},          {"-.25 m", true},
        {"7. ", true},          {"-0 ", true},           {"-0.0 ", true},         {"123456789012345 ", true},
        {"0.1 ", true},         {"2.675 ", true},        {"1.0000000000001", true}, {"4294967296 0 R", true},
        {"12 0 R", false},      {"0 0 R", false},        {"-0 0 R", false},       {"12 0 %c\nR", false},
        {"1234567890123456", false}, {"1.2.3 ", false},  {"+5 ", false},          {"--5 ", false},
        {"1e5 ", false},        {"- ", false},           {". ", false},           {"5abc ", false},
        {"/Name ", true},       {"/A/B", true},          {"/ ", true},            {"/A#20B ", false},
        {"<48 65 6c>", true},   {"<abc>", true},         {"<>", true},            {"<4g>", false},
        {"<48", false},         {"<<>>", false},         {"(text)", false},       {"[1 2]", false},
    };
    for (const auto& [input, plain] : cases) {
        const auto bytes = to_bytes(input);
        Lexer quick{bytes, 0, 0};
        std::vector<PdfObject> read;
        EXPECT_EQ(read_plain_object(quick, read, 16), plain) << input;
        // A refusal must leave no trace, or the general parser could not take over from the same
        // position.
        if (!plain) {
            EXPECT_EQ(quick.pos, 0u) << input;
            EXPECT_TRUE(read.empty()) << input;
            continue;
        }
        Lexer general{bytes, 0, 0};
        const auto expected = parse_object(general, 0);
        ASSERT_TRUE(expected) << input;
        ASSERT_EQ(read.size(), 1u) << input;
        EXPECT_EQ(describe(read[0]), describe(*expected)) << input;
        if (const auto* real = expected->as<double>()) {
            // The sign bit is all that sets -0.0 apart from 0.0, so it gets its own check.
            EXPECT_EQ(std::signbit(*real), std::signbit(*read[0].as<double>())) << input;
        }
        EXPECT_EQ(quick.pos, general.pos) << input;
    }
    // A full operand list takes nothing more, but the reader still moves past the object.
    const auto bytes = to_bytes("5 ");
    Lexer lexer{bytes, 0, 0};
    std::vector<PdfObject> full(2);
    EXPECT_TRUE(read_plain_object(lexer, full, 2));
    EXPECT_EQ(full.size(), 2u);
    EXPECT_EQ(lexer.pos, 1u);
}

// The expected text is what the writer produces, so its escapes can differ from the input's.
TEST(Parser, StringsNamesAndKeywords) {
    // An octal escape keeps its low eight bits: \777 is 511, which becomes 255, written \377. CR
    // LF, CR and LF in a string each become one line feed, and a backslash before a line end
    // removes both. An odd last hex digit is padded with 0, so 4 means 40. A # without two hex
    // digits after it stays a literal #, written as #23.
    check_cases({
        {"(a\\053b)", "(a+b)", 8},
        {"(\\777)", "(\\377)", 6},
        {"(\\q)", "(q)", 4},
        {"(a(b)c)", "(a\\(b\\)c)", 7},
        {"(a\r\nb\rc\nd)", "(a\\012b\\012c\\012d)", 10},
        {"(a\\\r\nb)", "(ab)", 7},
        {"(\\0a)", "(\\000a)", 5},
        {"(abc\\", "syntax error at byte 5: unterminated string", 5},
        {"<41 42 4>", "<414240>", 9},
        {"<4G>", "syntax error at byte 3: invalid hex digit", 3},
        {"<41", "syntax error at byte 3: unterminated hex string", 3},
        {"/A#42", "/AB", 5},
        {"/A#4", "/A#234", 4},
        {"/A#G1", "/A#23G1", 5},
        {"/A#00", "/A#00", 5},
        {"/(", "/", 1},
        {"true", "true", 4},
        {"null", "null", 4},
        {"True", "syntax error at byte 0: unexpected keyword True", 4},
        {"endobj", "syntax error at byte 0: unexpected keyword endobj", 6},
        {"  ) x", "syntax error at byte 2: unexpected byte 0x29", 3},
        {"", "syntax error at byte 0: unexpected end of data", 0},
        {" % only a comment", "syntax error at byte 17: unexpected end of data", 17},
    });
}

// Arrays and dictionaries treat junk differently: a stray byte fails an array, while a dictionary
// skips an unexpected keyword or ">" and goes on. For a repeated key the last value wins but the
// first position is kept, so A, A, B, A gives /A 4 before /B 3.
TEST(Parser, ArraysAndDictionaries) {
    check_cases({
        {"[1 ) 2]", "syntax error at byte 3: unexpected byte 0x29", 4},
        {"[1 [2] (x)]", "[1 [2] (x)]", 11},
        {"[1 2", "syntax error at byte 4: unterminated array", 4},
        {"<< /A 1 junk /B 2 >>", "<< /A 1 /B 2 >>", 20},
        {"<< /A >>", "<< /A null >>", 8},
        {"<< /A 1 /A 2 /B 3 /A 4 >>", "<< /A 4 /B 3 >>", 25},
        {"<< /A 1 > /B 2 >>", "<< /A 1 /B 2 >>", 17},
        {"<< /A (x", "syntax error at byte 8: unterminated string", 8},
        {"<< /A 1", "syntax error at byte 7: unterminated dictionary", 7},
        {"<< /A", "syntax error at byte 5: unexpected end of data", 5},
    });
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(Parser, NestingLimitSkipsTheTooDeepElementByteByByte) {
    // The outermost array has depth 0, so the 129th has depth 128 and is still accepted. The 1
    // inside it would be at depth 129 and is dropped, leaving that array empty without failing the
    // parse.
    auto ok = parse_text(nested_arrays(129));
    ASSERT_TRUE(ok);
    const PdfObject* level = &*ok;
    for (int depth = 0; depth < 128; ++depth) {
        ASSERT_EQ(level->as<PdfArray>()->size(), 1U);
        level = &level->as<PdfArray>()->front();
    }
    EXPECT_TRUE(level->as<PdfArray>()->empty());

    // With a dictionary in the place of the innermost array, the parse fails as a whole instead of
    // dropping the value.
    const std::string deep_dict = std::string(128, '[') + "<< /A 1 >>" + std::string(128, ']');
    const auto failed = parse_text(deep_dict);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "nesting too deep");
}

// Runs a parse as if `already` objects had been parsed since the counter was reset.
PdfResult<PdfObject> parse_after(std::string_view text, std::uint64_t already) {
    Lexer lexer{span_of(text), 0, already};
    return parse_object(lexer, 0);
}

TEST(Parser, ObjectCountLimitAllowsExactly0x400000Calls) {
    // The array and its element make two calls, which brings the counter exactly to the maximum.
    // The second element below is the third call and fails at its own byte, 3.
    EXPECT_TRUE(parse_after("[1]", kMaxParseObjects - 2));
    const auto too_many = parse_after("[1 2]", kMaxParseObjects - 2);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(error_text(too_many.error()), "syntax error at byte 3: object too large");
    // Junk in a dictionary is counted too, and stops the dictionary once over the limit.
    const auto junk = parse_after("<< /A 1 x y z >>", kMaxParseObjects - 3);
    ASSERT_FALSE(junk);
    EXPECT_EQ(error_text(junk.error()), "syntax error at byte 10: object too large");
}

}  // namespace
}  // namespace weft::test
