/*
 * Feeds small handmade inputs to the Ascii85 and run-length decoders and compares the bytes, the
 * error text and the reaction to an output limit. Cases sit in tables of input, expected output
 * and expected error, run by one loop per table. Output is compared even where an error is
 * expected, because bytes decoded before the damage must survive. Going over the limit is the
 * opposite case: over_limit accepts it just when the output is empty.
 */
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "weft-stream-codecs/ascii85.hpp"
#include "weft-stream-codecs/runlength.hpp"

namespace weft::test {
namespace {

struct Ascii85Case {
    std::string input;
    std::string output;
    std::string error;  // empty when decoding succeeds
};

TEST(Ascii85, DecodesAndKeepsOutputBeforeCorruption) {
    // Five characters carry four bytes and a final group of n characters carries n - 1, so Ebo8
    // gives "rld" and a lone D is an error. Positions in messages count from zero: the z in
    // 87cURD]zi is at 7.
    const std::vector<Ascii85Case> cases = {
        {"87cURD]i,\"Ebo80~>", "Hello World!", ""},
        {"  <~87cURD]i,\"Ebo80~>", "Hello World!", ""},
        {"87cUR\nD]i, \"Ebo8~>ignored", "Hello World", ""},
        {"z~>", std::string(4, '\0'), ""},
        {"87cURz", std::string("Hell\0\0\0\0", 8), ""},
        {"87cURD]zi", "Hell", "'z' inside a group at 7"},
        {"87cURD~>", "Hell", "final group has a single character"},
        {"87cURs8W-!s8W-\"", "Hell\xff\xff\xff\xff", "group ending at 14 exceeds 2^32"},
        {"87cURuuu~>", "Hell", "final group exceeds 2^32"},
        {"87cURx", "Hell", "invalid character 0x78 at 5"},
        {"87cUR", "Hell", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const StepResult result = ascii85_decode(bytes_of(c.input), 1000);
        EXPECT_EQ(text_of(result.data), c.output) << c.input;
        if (c.error.empty()) {
            EXPECT_FALSE(result.failure) << c.input;
        } else {
            EXPECT_EQ(corrupt_message(result), c.error) << c.input;
        }
    }
}

TEST(Ascii85, StopsAtTheLimitWithoutOutput) {
    // The text decodes to 12 bytes, so 11 fails and 12 passes; zz stands for eight zero bytes, one
    // more than 7.
    EXPECT_TRUE(over_limit(ascii85_decode(bytes_of("87cURD]i,\"Ebo80~>"), 11)));
    EXPECT_FALSE(ascii85_decode(bytes_of("87cURD]i,\"Ebo80~>"), 12).failure);
    EXPECT_TRUE(over_limit(ascii85_decode(bytes_of("zz"), 7)));
}

TEST(RunLength, DecodesRunsAndTruncations) {
    struct Case {
        Bytes input;
        std::string output;
        std::string error;
    };
    // A length byte n below 128 copies n + 1 literals, one above 128 repeats the next byte 257 - n
    // times, and 128 ends the data. So 2 takes "abc", 0xFE gives "xxx", and whatever follows 128
    // is ignored.
    const std::vector<Case> cases = {
        {{2, 'a', 'b', 'c', 0xFE, 'x', 128, 0, 'z'}, "abcxxx", ""},
        {{0, 'a'}, "a", ""},
        {{3, 'a', 'b'}, "ab", "truncated literal run"},
        {{1, 'a', 'b', 0xFF}, "ab", "truncated repeat run"},
        {{128, 0, 'q'}, "", ""},
    };
    for (const auto& c : cases) {
        const StepResult result = run_length_decode(c.input, 100);
        EXPECT_EQ(text_of(result.data), c.output);
        if (c.error.empty()) {
            EXPECT_FALSE(result.failure);
        } else {
            EXPECT_EQ(corrupt_message(result), c.error);
        }
    }
}

// Repeat runs give up to 64 times their input: the output grows many times over, and up to the
// limit exactly, with every run in its place.
TEST(RunLength, OutputGrowsFarPastItsInputUpToTheLimit) {
    Bytes input;
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        const auto byte = static_cast<std::uint8_t>('a' + i % 26);
        // Six input bytes become 131: 0x81 repeats the letter 257 - 129 = 128 times, and 2 copies
        // three literals. Changing the letter each round exposes a run that lands in the wrong
        // place.
        input.insert(input.end(), {0x81, byte, 2, 'x', 'y', byte});
        expected += std::string(128, static_cast<char>(byte)) + "xy" + static_cast<char>(byte);
    }
    const StepResult result = run_length_decode(input, expected.size());
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(text_of(result.data), expected);
    EXPECT_TRUE(over_limit(run_length_decode(input, expected.size() - 1)));
}

TEST(RunLength, ChecksTheLimitBeforeEachRun) {
    EXPECT_TRUE(over_limit(run_length_decode(Bytes{0x81, 'x'}, 127)));
    EXPECT_EQ(run_length_decode(Bytes{0x81, 'x'}, 128).data.size(), 128U);
    // A short literal run counts only the bytes that are there.
    const StepResult short_run = run_length_decode(Bytes{9, 'a', 'b'}, 2);
    EXPECT_EQ(text_of(short_run.data), "ab");
    EXPECT_EQ(corrupt_message(short_run), "truncated literal run");
}

}  // namespace
}  // namespace weft::test
