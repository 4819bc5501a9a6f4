// Samples to pixels: bit depths, Decode arrays, Indexed, colour keys, soft and stencil masks of
// other sizes, and reduction to a coarser grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "image/image_pixels.hpp"

namespace {

using namespace weft;

// Pixels are words of alpha, red, green and blue from the top byte down, with colour premultiplied
// by alpha. A clear pixel is therefore all zero, whatever its sample was.
constexpr std::uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kClear = 0;

// The data is taken as given, with rows packed from the high bit and each starting on a byte. Its
// length is not checked against the sizes, which lets a test pass too few bytes on purpose.
ImageSamples samples(std::uint32_t width, std::uint32_t height, int components, int bits, Bytes data) {
    ImageSamples s;
    s.width = width;
    s.height = height;
    s.components = components;
    s.bits = bits;
    s.data = std::move(data);
    return s;
}

// A table of red, green and blue. `hival` is the last valid index, not the count, so 2 needs (2 +
// 1) * 3 = 9 lookup bytes.
ColorSpaceRef indexed_rgb() {
    auto space = std::make_shared<ColorSpace>();
    space->family = ColorFamily::Indexed;
    space->base = device_rgb();
    space->hival = 2;
    space->lookup = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    return space;
}

struct PixelCase {
    const char* name;
    ImageSamples image;
    ImageColor color;
    // Both the grid asked for and the size expected back. A case that must draw nothing has 0 by 0
    // here and no pixels.
    std::uint32_t width, height;
    Words pixels;
};

// googletest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }

class ColorImage : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ColorImage, GivesThePixelsOfItsSamples) {
    const PixelCase& c = GetParam();
    // Cases that expect nothing still ask for a 1 by 1 grid, so the empty result comes from the
    // samples being refused and not from an empty request.
    const RasterImage image = color_image(c.image, c.color, {}, std::max(c.width, 1u), std::max(c.height, 1u), nullptr);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.pixels, c.pixels);
}

// Made a few rows at a time (as a device drawing it in bands asks), the grid is the same.
TEST_P(ColorImage, MadeByRowsGivesTheSamePixels) {
    const PixelCase& c = GetParam();
    const std::uint32_t width = std::max(c.width, 1u), height = std::max(c.height, 1u);
    const RasterImage rows = color_image_rows(c.image, c.color, {}, width, height, nullptr);
    if (c.pixels.empty()) {
        // A refusal shows at once as an empty function, before any row is asked for.
        EXPECT_FALSE(rows.rows);
        return;
    }
    ASSERT_TRUE(rows.rows);
    EXPECT_TRUE(rows.pixels.empty());
    Words pixels(std::size_t{width} * height);
    // The callback takes only a count and a destination, so it must be called from the top row
    // down; `y` serves just to place its output. The minimum keeps the last call within the grid:
    // a grid one row high asks for 1 row, not 2.
    for (std::uint32_t y = 0; y < height; y += 2) ASSERT_TRUE(rows.rows(std::min(2u, height - y), pixels.data() + std::size_t{y} * width));
    EXPECT_EQ(pixels, c.pixels);
}

// Grid columns take the sample under their centre: 3 samples over 5 columns have centres at 0.3,
// 0.9, 1.5, 2.1 and 2.7, giving samples 0, 0, 1, 2, 2. Sixteen-bit samples are rounded, not cut to
// their high byte: 0x12FF / 257 is 18.9, so 0x13, and 0xFF01 gives 0xFE. The colour key includes
// both ends and sees raw samples: 10 and 20 go clear, while 5 is kept and inverted to 250. An
// Indexed value of 200 is clamped to `hival`, the blue entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorImage,
    ::testing::Values(
        PixelCase{"one bit gray", samples(3, 1, 1, 1, {0b01000000}), {device_gray(), {}, {}}, 3, 1, {kBlack, kWhite, kBlack}},
        PixelCase{"one bit rows start on a byte", samples(3, 2, 1, 1, {0b10100000, 0b01000000}), {device_gray(), {}, {}}, 3, 2,
             {kWhite, kBlack, kWhite, kBlack, kWhite, kBlack}},
        PixelCase{"two bits with Decode inverted", samples(4, 1, 1, 2, {0b00011011}), {device_gray(), {1, 0}, {}}, 4, 1,
             {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, kBlack}},
        PixelCase{"eight-bit RGB, every byte in its place", samples(3, 1, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {device_rgb(), {}, {}}, 3, 1,
             {0xFF010203, 0xFF040506, 0xFF070809}},
        // The last sample read again, up to the last byte of the samples and not past it.
        PixelCase{"eight-bit RGB spread over a wider grid", samples(3, 1, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {device_rgb(), {}, {}}, 5, 1,
             {0xFF010203, 0xFF010203, 0xFF040506, 0xFF070809, 0xFF070809}},
        PixelCase{"sixteen-bit RGB", samples(1, 1, 3, 16, {0x12, 0xFF, 0x80, 0x00, 0xFF, 0x01}), {device_rgb(), {}, {}}, 1, 1,
             {0xFF1380FE}},
        PixelCase{"four-bit CMYK", samples(1, 1, 4, 4, {0xF0, 0x00}), {device_cmyk(), {}, {}}, 1, 1, {0xFF00FFFF}},
        PixelCase{"Indexed by two-bit samples", samples(3, 1, 1, 2, {0b00011000}), {indexed_rgb(), {}, {}}, 3, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
        PixelCase{"Indexed Decode maps past the table onto its end", samples(2, 1, 1, 8, {0, 255}), {indexed_rgb(), {0, 200}, {}}, 2, 1,
             {0xFFFF0000, 0xFF0000FF}},
        PixelCase{"colour key on raw samples, before Decode", samples(4, 1, 1, 8, {5, 10, 20, 21}), {device_gray(), {1, 0}, {{10, 20}}}, 4, 1,
             {0xFFFAFAFA, kClear, kClear, 0xFFEAEAEA}},
        PixelCase{"reduced to the samples nearest the new grid's centres", samples(4, 2, 1, 8, {0, 0, 0, 0, 255, 0, 255, 0}),
             {device_gray(), {}, {}}, 2, 1, {kBlack, kBlack}},
        PixelCase{"a colour space of another size draws nothing", samples(1, 1, 1, 8, {0}), {device_rgb(), {}, {}}, 0, 0, {}}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores. The cast matters because
        // `isalnum` is undefined for a negative `char`.
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(ImageAlpha, SoftMaskOfAnotherSizeSpreadsOverTheImageAndMatteComesOut) {
    const ImageSamples image = samples(2, 2, 1, 8, {128, 128, 128, 128});
    // One column by two rows, so each mask sample covers a whole image row: the top is opaque and
    // the bottom has alpha 128. There the gray becomes 128 * 128 / 255, about 64 or 0x40.
    const ImageSamples mask = samples(1, 2, 1, 8, {255, 128});
    const RasterImage plain = color_image(image, {device_gray(), {}, {}}, {AlphaSource{&mask, 0, 1, std::nullopt}}, 2, 2, nullptr);
    EXPECT_EQ(plain.pixels, (Words{0xFF808080, 0xFF808080, 0x80404040, 0x80404040}));
    // Premultiplied with black: 128 at half alpha was a full white.
    const RasterImage matte = color_image(image, {device_gray(), {}, {}}, {AlphaSource{&mask, 0, 1, Rgb{0, 0, 0}}}, 2, 2, nullptr);
    // Removing the matte gives 128 * 255 / 128 = 255, and premultiplying by alpha 128 brings it
    // back to 0x80. Without the matte the same samples are multiplied down to 0x40.
    EXPECT_EQ(matte.pixels[2], 0x80808080u);
}

// The two numbers in `AlphaSource` are the alphas of the lowest and highest sample. With 1, 0 the
// zero sample is opaque; with 0, 1 the set one is. The result is black carrying that alpha.
TEST(ImageAlpha, StencilMasksPaintTheirZeroSamplesUnlessDecodeTurnsThem) {
    const ImageSamples stencil = samples(2, 1, 1, 1, {0b01000000});
    EXPECT_EQ(alpha_image(AlphaSource{&stencil, 1, 0, std::nullopt}, 2, 1, nullptr).pixels, (Words{0xFF000000, 0}));
    EXPECT_EQ(alpha_image(AlphaSource{&stencil, 0, 1, std::nullopt}, 2, 1, nullptr).pixels, (Words{0, 0xFF000000}));
    // A grid finer than the mask repeats its samples.
    EXPECT_EQ(alpha_image(AlphaSource{&stencil, 1, 0, std::nullopt}, 4, 1, nullptr).pixels,
              (Words{0xFF000000, 0xFF000000, 0, 0}));
}

TEST(ImageAlpha, ShortDataAndCancellationDrawNothing) {
    // Sixteen bytes are needed and three are given.
    const ImageSamples short_data = samples(4, 4, 1, 8, {1, 2, 3});
    EXPECT_TRUE(color_image(short_data, {device_gray(), {}, {}}, {}, 4, 4, nullptr).pixels.empty());
    const std::atomic<bool> cancel{true};
    // A complete image, so that only the cancel flag, set before the calls, can leave the results
    // empty.
    const ImageSamples image = samples(1, 1, 1, 8, {0});
    EXPECT_TRUE(color_image(image, {device_gray(), {}, {}}, {}, 1, 1, &cancel).pixels.empty());
    EXPECT_TRUE(alpha_image(AlphaSource{&image, 0, 1, std::nullopt}, 1, 1, &cancel).pixels.empty());
}

// The same samples at a shallow depth and scaled to 16 bits: the shallow ones go through tables of
// every sample value and loops made for their depth, the 16-bit ones through the conversion of
// whole rows, and both must give the same pixels, masks, mattes and colour keys included.
struct DepthCase {
    const char* name;
    ColorSpaceRef space;
    int bits;
    std::uint32_t width, height;
    std::vector<std::uint32_t> values;  // raw samples at `bits`, components interleaved
    std::vector<std::uint32_t> mask{};  // soft mask samples at `bits`, same size; empty for none
    std::optional<Rgb> matte{};
    // One inclusive low and high pair for each component.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> key{};  // at `bits`
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

// Packs samples from the high bit down, so 16-bit ones come out high byte first. `per_row` counts
// samples, not pixels, and `values` must hold whole rows, since the inner loop reads a full row
// from each start.
Bytes packed(const std::vector<std::uint32_t>& values, std::size_t per_row, int bits) {
    Bytes out;
    for (std::size_t start = 0; start < values.size(); start += per_row) {
        std::uint32_t pending = 0;
        int filled = 0;
        for (std::size_t i = start; i < start + per_row; ++i)
            for (int b = bits - 1; b >= 0; --b) {
                pending = pending << 1 | ((values[i] >> b) & 1u);
                if (++filled == 8) out.push_back(static_cast<std::uint8_t>(pending)), pending = 0, filled = 0;
            }
        // Pads a part-filled byte with zeros at its low end, so the next row starts on a byte: 0,
        // 1, 1, 0, 1 at one bit becomes 01101000.
        if (filled) out.push_back(static_cast<std::uint8_t>(pending << (8 - filled)));
    }
    return out;
}

// Exact for depths 1, 2, 4 and 8, whose largest values 1, 3, 15 and 255 all divide 65535. A
// two-bit 2 becomes 2 * 21845 = 43690, still two thirds of full scale, so neither depth gains a
// rounding error.
std::uint32_t to_sixteen(std::uint32_t raw, int bits) { return raw * (65535u / ((1u << bits) - 1)); }

std::vector<std::uint32_t> sixteen(const std::vector<std::uint32_t>& values, int bits) {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t v : values) out.push_back(to_sixteen(v, bits));
    return out;
}

// The case's image at `bits` (its own depth or 16), drawn on a grid of `grid_width` columns.
Words drawn_at(const DepthCase& c, int bits, std::uint32_t grid_width) {
    const int components = static_cast<int>(c.space->components);
    const auto scaled = [&](const std::vector<std::uint32_t>& v) { return bits == c.bits ? v : sixteen(v, c.bits); };
    const ImageSamples image = samples(c.width, c.height, components, bits, packed(scaled(c.values), c.width * components, bits));
    const ImageSamples mask = samples(c.width, c.height, 1, bits, packed(scaled(c.mask), c.width, bits));
    ImageColor color{c.space, {}, {}};
    // Keys compare raw samples, so their bounds scale with the data. At four bits 3 to 7 becomes
    // 13107 to 30583, which still takes in 4 (17476) and leaves out 9 (39321).
    for (const auto& [low, high] : c.key)
        color.color_key.emplace_back(bits == c.bits ? low : to_sixteen(low, c.bits), bits == c.bits ? high : to_sixteen(high, c.bits));
    std::vector<AlphaSource> alphas;
    // The source points at the local `mask`, which has to outlive the `color_image` call below.
    if (!c.mask.empty()) alphas.push_back(AlphaSource{&mask, 0, 1, c.matte});
    return color_image(image, color, alphas, grid_width, c.height, nullptr).pixels;
}

class ImageDepths : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ImageDepths, ShallowSamplesGiveThePixelsOfTheirSixteenBitSelves) {
    const DepthCase& c = GetParam();
    // The second width is no whole multiple of the first, so samples repeat unevenly: 3 columns
    // are also drawn as 7.
    for (const std::uint32_t grid_width : {c.width, c.width * 2 + 1}) {
        const Words shallow = drawn_at(c, c.bits, grid_width);
        // Stops the test on an empty result, which would otherwise equal another empty one and
        // make `front()` below undefined.
        ASSERT_EQ(shallow.size(), std::size_t{grid_width} * c.height);
        EXPECT_EQ(shallow, drawn_at(c, 16, grid_width)) << "grid width " << grid_width;
        // Not one colour over the image: the cases tell their samples apart.
        EXPECT_NE(std::count(shallow.begin(), shallow.end(), shallow.front()), static_cast<std::ptrdiff_t>(shallow.size()));
    }
}

// Rows of 5 one-bit, 3 two-bit and 7 four-bit samples end inside a byte, so padding is covered
// too. In the keyed RGB case the first and third pixels lie within every range, while the middle
// one's 99 is outside 20 to 21.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageDepths,
    ::testing::Values(
        DepthCase{"one bit gray under a soft mask", device_gray(), 1, 5, 2, {0, 1, 1, 0, 1, 1, 0, 0, 1, 0}, {1, 1, 0, 1, 0, 0, 1, 1, 1, 0}},
        DepthCase{"two bit gray under a soft mask with a matte", device_gray(), 2, 3, 2, {0, 1, 2, 3, 2, 1}, {3, 2, 1, 3, 1, 2}, Rgb{1, 1, 1}},
        DepthCase{"four bit gray keyed", device_gray(), 4, 7, 1, {0, 3, 5, 7, 9, 15, 4}, {}, std::nullopt, {{3, 7}}},
        DepthCase{"eight bit gray under a soft mask", device_gray(), 8, 4, 2, {0, 64, 200, 255, 17, 128, 99, 3}, {255, 128, 0, 40, 1, 254, 77, 255}},
        DepthCase{"eight bit gray keyed and masked", device_gray(), 8, 4, 1, {10, 20, 30, 40}, {255, 100, 200, 50}, std::nullopt, {{15, 30}}},
        DepthCase{"eight bit RGB opaque", device_rgb(), 8, 3, 1, {255, 0, 0, 12, 200, 99, 1, 2, 3}},
        DepthCase{"eight bit RGB under a soft mask with a matte", device_rgb(), 8, 2, 2, {255, 0, 0, 12, 200, 99, 1, 2, 3, 90, 80, 70},
                  {255, 60, 0, 130}, Rgb{0.5f, 0.25f, 0}},
        DepthCase{"eight bit RGB keyed", device_rgb(), 8, 3, 1, {10, 20, 30, 10, 99, 30, 11, 21, 31}, {}, std::nullopt,
                  {{10, 11}, {20, 21}, {30, 31}}},
        DepthCase{"four bit CMYK under a soft mask", device_cmyk(), 4, 2, 1, {15, 0, 0, 0, 0, 5, 10, 3}, {15, 5}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(ImageAlpha, StencilMasksReadEveryBitOfARowPastItsFirstByte) {
    const ImageSamples stencil = samples(11, 1, 1, 1, {0b10110010, 0b01100000});
    const RasterImage image = alpha_image(AlphaSource{&stencil, 1, 0, std::nullopt}, 11, 1, nullptr);
    Words expected;
    // A set bit is left clear because this source paints zero samples. The last three bits come
    // from the second byte, whose other five are padding.
    for (const int bit : {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1}) expected.push_back(bit ? 0u : 0xFF000000u);
    EXPECT_EQ(image.pixels, expected);
}

}  // namespace
