// Group 4 decoding against rows encoded here, the run-length code tables, and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec_test_support.hpp"
#include "jbig2_encoder.hpp"
#include "weft-stream-codecs/ccitt.hpp"
#include "weft-stream-codecs/ccitt_codes.hpp"

namespace weft::test {
namespace {

// A negative k selects Group 4. Zero rows leaves the height undeclared, so the end-of-block code
// has to stop the decoder.
CcittParams g4(std::int64_t columns, std::int64_t rows, bool black_is_1) {
    CcittParams params;
    params.k = -1;
    params.columns = columns;
    params.rows = rows;
    params.black_is_1 = black_is_1;
    return params;
}

// Turns packed rows with 1 as black into rows with 0 as black. Padding bits must stay zero, so the
// last byte of a row is masked: at width 13 the mask is 0xFF00 >> 5, whose low byte 0xF8 keeps
// five pixels.
Bytes inverted(Bytes rows, std::uint32_t width) {
    const std::size_t stride = (width + 7) / 8;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<std::uint8_t>(~rows[i]);
        if ((i + 1) % stride == 0 && width % 8 != 0) rows[i] &= static_cast<std::uint8_t>(0xFF00U >> (width % 8));
    }
    return rows;
}

TEST(CcittG4, RowsDecodeToTheEncodedPictures) {
    Picture wide = Picture::blank(3000, 4);
    // This black run of 2800 is longer than the largest make-up code, so it is coded as 2560 + 192
    // + 48.
    for (std::uint32_t x = 100; x < 2900; ++x) wide.put(x, 1, 1);
    // Alternating pixels under a blank row force many short horizontal codes, the first with a
    // white run of length zero because the row starts black.
    for (std::uint32_t x = 0; x < 3000; x += 2) wide.put(x, 3, 1);
    const Picture cases[] = {sample_picture(1, 5, 1), sample_picture(13, 9, 2), sample_picture(200, 60, 3),
                             Picture::blank(40, 3), wide};
    for (const auto& p : cases)
        for (const bool black_is_1 : {true, false}) {
            const Bytes coded = encode_g4(p);
            // The same data is decoded with the height declared and with 0, where the row count
            // must come from the data.
            for (const std::int64_t rows : {std::int64_t{p.height}, std::int64_t{0}}) {
                const CcittResult r = ccitt_decode(coded, g4(p.width, rows, black_is_1), 1 << 20);
                ASSERT_FALSE(r.step.failure) << p.width << "x" << p.height << ": " << corrupt_message(r.step);
                EXPECT_EQ(r.rows, p.height);
                EXPECT_EQ(r.bytes_used, coded.size()) << "the end-of-block code is used up";
                EXPECT_EQ(r.step.data, black_is_1 ? p.packed() : inverted(p.packed(), p.width)) << p.width << "x" << p.height;
                // Declared rows are made room for once, not grown into (each growth copies them).
                if (rows > 0) {
                    EXPECT_EQ(r.step.data.capacity(), r.step.data.size()) << p.width << "x" << p.height;
                }
            }
        }
}

TEST(CcittG4, RunCodesOfEachColourFormAPrefixCode) {
    // Both colours share the long make-up codes and the end-of-line code, so these join each
    // colour's own list before the comparison.
    for (const auto& own : {ccitt::white_codes(), ccitt::black_codes()}) {
        std::vector<std::string> codes;
        for (const auto& c : own) codes.emplace_back(c.bits);
        for (const auto& c : ccitt::shared_makeup_codes()) codes.emplace_back(c.bits);
        codes.emplace_back("000000000001");  // end of line
        for (std::size_t i = 0; i < codes.size(); ++i)
            for (std::size_t j = 0; j < codes.size(); ++j)
                if (i != j) {
                    // rfind with position 0 can match just at the start, so a result of 0 means
                    // codes[i] is a prefix of codes[j]. Two equal codes fail as well.
                    EXPECT_NE(codes[j].rfind(codes[i], 0), 0U) << codes[i] << " starts " << codes[j];
                }
    }
}

TEST(CcittG4, DamagedDataKeepsTheRowsBeforeIt) {
    const Picture p = sample_picture(90, 30, 4);
    Bytes coded = encode_g4(p);
    // Cutting the data in half leaves whole rows first and then a row that cannot be finished.
    coded.resize(coded.size() / 2);
    const CcittResult r = ccitt_decode(coded, g4(p.width, p.height, true), 1 << 20);
    EXPECT_EQ(corrupt_message(r.step), "damaged Group 4 data");
    ASSERT_GT(r.rows, 0U);
    EXPECT_LT(r.rows, p.height);
    const Bytes expected = p.packed();
    // A row of 90 pixels takes (90 + 7) / 8 = 12 bytes, so the output must be exactly the first
    // r.rows rows, without a partial one.
    EXPECT_EQ(r.step.data, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(r.rows * 12)));
}

TEST(CcittG4, LimitsParametersAndCancelling) {
    const Picture p = sample_picture(64, 20, 5);
    const Bytes coded = encode_g4(p);
    // 64 by 20 pixels need 8 * 20 = 160 bytes, over the limit of 100. The next call declares 1.25
    // billion bytes against a limit of 1 MiB.
    EXPECT_TRUE(over_limit(ccitt_decode(coded, g4(64, 20, true), 100).step));
    EXPECT_TRUE(over_limit(ccitt_decode(coded, g4(100000, 100000, true), 1 << 20).step));
    EXPECT_EQ(corrupt_message(ccitt_decode(coded, g4(0, 20, true), 1 << 20).step), "invalid columns or rows");
    // The flag is set before decoding starts, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(corrupt_message(ccitt_decode(coded, g4(64, 20, true), 1 << 20, &cancel).step), "decoding was cancelled");
    // /K selects the coding: Group 4 data read as one-dimensional Group 3 is not the picture.
    CcittParams one_dimensional = g4(64, 20, true);
    one_dimensional.k = 0;
    const auto r = ccitt_decode(coded, one_dimensional, 1 << 20);
    EXPECT_NE(r.step.data, p.packed());
}

}  // namespace
}  // namespace weft::test
