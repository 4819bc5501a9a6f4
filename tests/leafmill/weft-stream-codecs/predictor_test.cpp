/*
 * Checks apply_predictor, which undoes PNG and TIFF row prediction, in two ways. A table of small
 * cases covers refused parameters, wrapping sums, short rows and samples of 1 to 16 bits.
 * Generated rows are then compared with png_unfiltered, a plain second implementation that keeps
 * the finished row above and works one byte at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "codec_test_support.hpp"
#include "weft-stream-codecs/predictor.hpp"

namespace weft::test {
namespace {

struct PredictorCase {
    const char* name;
    // Initialised in the order predictor, colors, bits per component, columns.
    PredictorParams params;
    Bytes input;
    Bytes output;
    // Empty when the case must succeed. `output` is compared either way, so a failing case also
    // states which rows are kept.
    std::string error;
};

TEST(Predictor, TableOfRowsAndParameters) {
    const Bytes data{1, 2, 3};
    // In PNG rows the leading tag picks the filter, whichever PNG predictor number is given. In
    // "png average" the second row is 4 + (0 + 10) / 2 = 9, then 6 + (9 + 20) / 2 = 20. TIFF rows
    // have no tag and add sample by sample: 0x31 0x11 holds 3, 1, 1, 1 and becomes 3, 4, 5, 6.
    // With one bit per sample the sum wraps at 2, so 1, 0, 1 becomes 1, 1, 0, and the five padding
    // bits stay as they were.
    const std::vector<PredictorCase> cases = {
        {"predictor 1 ignores colors", {1, 0, 8, 1}, data, data, ""},
        {"predictor 3", {3, 1, 8, 1}, data, {}, "invalid Predictor 3"},
        {"bpc 32", {12, 1, 32, 1}, data, {}, "invalid BitsPerComponent 32"},
        {"colors 256", {2, 256, 8, 1}, data, {}, "invalid Colors 256"},
        {"columns 0", {10, 1, 8, 0}, data, {}, "invalid Columns 0"},
        {"columns overflow", {12, 255, 16, INT64_MAX}, data, {}, "Columns 9223372036854775807 too large"},
        {"png up", {12, 1, 8, 3}, {2, 1, 2, 3, 2, 1, 1, 1}, {1, 2, 3, 2, 3, 4}, ""},
        {"png sub", {10, 1, 8, 3}, {1, 1, 1, 1}, {1, 2, 3}, ""},
        {"png sub two bytes per pixel", {15, 2, 8, 2}, {1, 1, 2, 3, 4}, {1, 2, 4, 6}, ""},
        {"png average", {12, 1, 8, 2}, {0, 10, 20, 3, 4, 6}, {10, 20, 9, 20}, ""},
        {"png paeth", {12, 1, 8, 2}, {0, 10, 20, 4, 1, 1}, {10, 20, 11, 21}, ""},
        {"png bad tag after two rows", {12, 1, 8, 2}, {0, 1, 2, 0, 3, 4, 5, 9, 9}, {1, 2, 3, 4}, "invalid PNG filter type 5"},
        {"png short last row", {12, 1, 8, 3}, {0, 1, 2, 3, 2, 1, 1}, {1, 2, 3, 2, 3}, ""},
        {"png tag alone", {12, 1, 8, 3}, {0}, {}, ""},
        {"png wraps", {12, 1, 8, 1}, {0, 200, 2, 100}, {200, 44}, ""},
        {"tiff 8 bit", {2, 1, 8, 4}, {0x10, 1, 1, 1}, {0x10, 0x11, 0x12, 0x13}, ""},
        {"tiff 16 bit wraps", {2, 1, 16, 2}, {0xFF, 0xFF, 0x00, 0x02}, {0xFF, 0xFF, 0x00, 0x01}, ""},
        {"tiff rgb", {2, 3, 8, 2}, {1, 2, 3, 1, 1, 1}, {1, 2, 3, 2, 3, 4}, ""},
        {"tiff 4 bit", {2, 1, 4, 4}, {0x31, 0x11}, {0x34, 0x56}, ""},
        {"tiff 1 bit keeps padding", {2, 1, 1, 3}, {0b10100000 | 0b00011}, {0b11000011}, ""},
        {"tiff short last row", {2, 1, 8, 3}, {1, 1, 1, 5, 1}, {1, 2, 3, 5, 6}, ""},
        {"tiff 16 bit half sample", {2, 1, 16, 2}, {0, 1, 0}, {0, 1, 0}, ""},
    };
    for (const auto& c : cases) {
        // The filter name passed here must come back in the CorruptData of a failure.
        const StepResult result = apply_predictor(c.params, c.input, "FlateDecode");
        EXPECT_EQ(result.data, c.output) << c.name;
        if (c.error.empty()) {
            EXPECT_FALSE(result.failure) << c.name;
        } else {
            EXPECT_EQ(corrupt_message(result), c.error) << c.name;
            EXPECT_EQ(std::get<CorruptData>(*result.failure).filter, "FlateDecode") << c.name;
        }
    }
}

// The PNG filters by their definition, byte by byte: the left byte a pixel back, the byte above
// and the one above that, zero before the first pixel and above the first row.
Bytes png_unfiltered(const Bytes& data, std::size_t row_bytes, std::size_t bpp) {
    Bytes out, above(row_bytes, 0);
    for (std::size_t start = 0; start < data.size(); start += row_bytes + 1) {
        // The last row may be short. `start` is below the size, so the subtraction cannot wrap,
        // and a tag alone gives length 0.
        const std::size_t length = std::min(row_bytes, data.size() - start - 1);
        Bytes row(length);
        for (std::size_t j = 0; j < length; ++j) {
            // The left byte comes from `row`, already restored, not from the coded data, so bytes
            // must be handled left to right.
            const int a = j >= bpp ? row[j - bpp] : 0, b = above[j], c = j >= bpp ? above[j - bpp] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // One prediction per tag, indexed by the tag byte, which must therefore be 0 to 4. The
            // last is Paeth, where ties go to the left byte first, then to the one above.
            const int predicted[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            // The cast keeps the sum modulo 256: 200 + 100 becomes 44.
            row[j] = static_cast<std::uint8_t>(data[start + 1 + j] + predicted[data[start]]);
        }
        // A short row replaces only the front of `above`, which is harmless because no row follows
        // it.
        std::copy(row.begin(), row.end(), above.begin());
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST(Predictor, PngRowsOfEveryTagAndPixelSizeFollowTheirDefinition) {
    struct Layout {
        std::int64_t colors, bpc, columns;
        std::size_t row_bytes, bpp;
    };
    // Both sizes are rounded up to whole bytes: 20 one-bit samples take 3 bytes, and their pixel
    // step is 1, not 0. The last layout has a single pixel per row, so its bytes have no left
    // neighbour.
    const Layout layouts[] = {{1, 8, 7, 7, 1}, {3, 8, 5, 15, 3}, {4, 8, 3, 12, 4}, {2, 16, 3, 12, 4}, {1, 1, 20, 3, 1}, {3, 16, 1, 6, 6}};
    std::uint32_t seed = 12345;
    // A fixed seed makes each run use the same bytes. The unsigned product wraps by definition,
    // and the byte is taken from bits 16 to 23 of the state.
    const auto next_byte = [&seed] { return static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
    for (const Layout& layout : layouts) {
        // Every tag after every other, then a row cut short.
        Bytes data;
        for (int row = 0; row < 11; ++row) {
            data.push_back(static_cast<std::uint8_t>(row % 5));
            // Row 10 has tag 0 and lacks its final byte. Only the last row can be short, since
            // rows are found by their fixed length.
            for (std::size_t j = 0; j < (row == 10 ? layout.row_bytes - 1 : layout.row_bytes); ++j) data.push_back(next_byte());
        }
        const StepResult result = apply_predictor({15, layout.colors, layout.bpc, layout.columns}, data, "FlateDecode");
        EXPECT_FALSE(result.failure);
        EXPECT_EQ(result.data, png_unfiltered(data, layout.row_bytes, layout.bpp)) << layout.colors << " colours of " << layout.bpc << " bits";
    }
}

}  // namespace
}  // namespace weft::test
