/*
 * Checks lzw_decode mostly on streams packed from explicit pairs of code and bit width, so a test
 * decides exactly where the width grows. Code 256 clears the table, 257 ends the data and 258 is
 * the first entry built while decoding. The calls pass the output limit second and the
 * early-change setting third, and failures are checked together with the output kept before them.
 */
#include <gtest/gtest.h>

#include "codec_test_support.hpp"
#include "weft-stream-codecs/lzw.hpp"

namespace weft::test {
namespace {

TEST(Lzw, DecodesTheClassicExample) {
    // As 9-bit codes this is 256, 45, 258, 258, 65, 259, 66, 257. The first 258 is used while it
    // is still being defined, as the previous string plus its own first byte: "--".
    const Bytes encoded{0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
    const StepResult result = lzw_decode(encoded, 100, 1);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(text_of(result.data), "-----A---B");
}

TEST(Lzw, WithoutEndOfDataKeepsEveryCompleteCode) {
    // Three codes take 27 bits of four bytes; the 5 bits left are too few for another code and are
    // no error.
    const Bytes encoded = pack_codes({{'a', 9}, {'b', 9}, {258, 9}});
    const StepResult result = lzw_decode(encoded, 100, 1);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(text_of(result.data), "abab");
}

TEST(Lzw, ReportsCodesOutsideTheTableWithPartialOutput) {
    const StepResult early = lzw_decode(pack_codes({{300, 9}}), 100, 1);
    EXPECT_EQ(corrupt_message(early), "code 300 before any table entry");
    // 'a' adds no entry and 'b' adds 258, so 259 is next. A code may name that next entry, but 261
    // lies beyond it.
    const StepResult late = lzw_decode(pack_codes({{'a', 9}, {'b', 9}, {261, 9}}), 100, 1);
    EXPECT_EQ(corrupt_message(late), "code 261 not in table (next 259)");
    EXPECT_EQ(text_of(late.data), "ab");
    // After a clear code the table starts again.
    const StepResult cleared = lzw_decode(pack_codes({{'a', 9}, {'b', 9}, {256, 9}, {258, 9}}), 100, 1);
    EXPECT_EQ(corrupt_message(cleared), "code 258 before any table entry");
}

// `narrow` literal 9-bit codes, then "!" and the end code as 10-bit codes.
Bytes literals_then_wide(unsigned narrow) {
    std::vector<std::pair<unsigned, unsigned>> codes;
    for (unsigned i = 0; i < narrow; ++i) codes.emplace_back('A' + i % 26, 9);
    codes.emplace_back('!', 10);
    codes.emplace_back(257, 10);
    return pack_codes(codes);
}

// 254 literal codes fill the table up to entry 510, 255 up to 511.
TEST(Lzw, EarlyChangeMovesTheWidthSwitchByOneCode) {
    // The first literal adds no entry, so 254 of them add 253. The next entry is then 511, and 511
    // + 1 reaches 512, which widens the codes; without early change the next entry itself must
    // reach 512.
    const StepResult with_early = lzw_decode(literals_then_wide(254), 1000, 1);
    EXPECT_FALSE(with_early.failure);
    EXPECT_EQ(with_early.data.size(), 255U);
    EXPECT_EQ(with_early.data.back(), '!');

    const StepResult without_early = lzw_decode(literals_then_wide(255), 1000, 0);
    EXPECT_FALSE(without_early.failure);
    EXPECT_EQ(without_early.data.size(), 256U);
    EXPECT_EQ(without_early.data.back(), '!');
    // Any non-zero value counts as one.
    EXPECT_EQ(lzw_decode(literals_then_wide(254), 1000, 7).data, with_early.data);
    // Here the decoder still reads 9 bits where "!" was packed in 10: 0000100001 gives 16 instead
    // of 33.
    EXPECT_NE(lzw_decode(literals_then_wide(254), 1000, 0).data, with_early.data);
}

TEST(Lzw, ChecksTheLimitBeforeWritingACode) {
    const Bytes encoded = pack_codes({{'a', 9}, {'b', 9}, {258, 9}});
    // "ab" fits, but code 258 would bring the output to 4 bytes. A limit of exactly 4 passes.
    EXPECT_TRUE(over_limit(lzw_decode(encoded, 3, 1)));
    EXPECT_EQ(lzw_decode(encoded, 4, 1).data.size(), 4U);
}

TEST(Lzw, AFullTableKeepsDecodingWithTwelveBitCodes) {
    // A run of one byte: every code extends the previous string, filling all 4096 entries.
    std::vector<std::pair<unsigned, unsigned>> codes{{'z', 9}};
    unsigned next = 258;
    std::size_t expected = 1;
    for (unsigned length = 2; next < 4096; ++length) {
        // `next` is also the entry the decoder is about to add, and the + 1 is the early change,
        // so code 511 is already sent in 10 bits.
        const unsigned width = next + 1 < 512 ? 9 : next + 1 < 1024 ? 10 : next + 1 < 2048 ? 11 : 12;
        codes.emplace_back(next, width);
        expected += length;
        ++next;
    }
    // The table ends at entry 4095, so this literal adds no entry and the width stays at 12. It
    // accounts for the one byte beyond `expected`, which is 7,370,880 by now.
    codes.emplace_back('z', 12);
    codes.emplace_back(257, 12);
    const StepResult result = lzw_decode(pack_codes(codes), 100'000'000, 1);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.data.size(), expected + 1);
}

}  // namespace
}  // namespace weft::test
