// Samples to pixels: bit depths, Decode arrays, Indexed, colour keys, soft and stencil masks of
// other sizes, and reduction to a coarser grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "image/image_pixels.hpp"

namespace {

using namespace weft;

constexpr std::uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kClear = 0;

ImageSamples samples(std::uint32_t width, std::uint32_t height, int components, int bits, Bytes data) {
    ImageSamples s;
    s.width = width;
    s.height = height;
    s.components = components;
    s.bits = bits;
    s.data = std::move(data);
    return s;
}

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
    std::uint32_t width, height;
    Words pixels;
};

void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }

class ColorImage : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ColorImage, GivesThePixelsOfItsSamples) {
    const PixelCase& c = GetParam();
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
        EXPECT_FALSE(rows.rows);
        return;
    }
    ASSERT_TRUE(rows.rows);
    EXPECT_TRUE(rows.pixels.empty());
    Words pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; y += 2) ASSERT_TRUE(rows.rows(std::min(2u, height - y), pixels.data() + std::size_t{y} * width));
    EXPECT_EQ(pixels, c.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColorImage,
    ::testing::Values(
        PixelCase{"one bit gray", samples(3, 1, 1, 1, {0b01000000}), {device_gray(), {}, {}}, 3, 1, {kBlack, kWhite, kBlack}},
        PixelCase{"one bit rows start on a byte", samples(3, 2, 1, 1, {0b10100000, 0b01000000}), {device_gray(), {}, {}}, 3, 2,
             {kWhite, kBlack, kWhite, kBlack, kWhite, kBlack}},
        PixelCase{"two bits with Decode inverted", samples(4, 1, 1, 2, {0b00011011}), {device_gray(), {1, 0}, {}}, 4, 1,
             {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, kBlack}},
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
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(ImageAlpha, SoftMaskOfAnotherSizeSpreadsOverTheImageAndMatteComesOut) {
    const ImageSamples image = samples(2, 2, 1, 8, {128, 128, 128, 128});
    const ImageSamples mask = samples(1, 2, 1, 8, {255, 128});
    const RasterImage plain = color_image(image, {device_gray(), {}, {}}, {AlphaSource{&mask, 0, 1, std::nullopt}}, 2, 2, nullptr);
    EXPECT_EQ(plain.pixels, (Words{0xFF808080, 0xFF808080, 0x80404040, 0x80404040}));
    // Premultiplied with black: 128 at half alpha was a full white.
    const RasterImage matte = color_image(image, {device_gray(), {}, {}}, {AlphaSource{&mask, 0, 1, Rgb{0, 0, 0}}}, 2, 2, nullptr);
    EXPECT_EQ(matte.pixels[2], 0x80808080u);
}

TEST(ImageAlpha, StencilMasksPaintTheirZeroSamplesUnlessDecodeTurnsThem) {
    const ImageSamples stencil = samples(2, 1, 1, 1, {0b01000000});
    EXPECT_EQ(alpha_image(AlphaSource{&stencil, 1, 0, std::nullopt}, 2, 1, nullptr).pixels, (Words{0xFF000000, 0}));
    EXPECT_EQ(alpha_image(AlphaSource{&stencil, 0, 1, std::nullopt}, 2, 1, nullptr).pixels, (Words{0, 0xFF000000}));
    // A grid finer than the mask repeats its samples.
    EXPECT_EQ(alpha_image(AlphaSource{&stencil, 1, 0, std::nullopt}, 4, 1, nullptr).pixels,
              (Words{0xFF000000, 0xFF000000, 0, 0}));
}

TEST(ImageAlpha, ShortDataAndCancellationDrawNothing) {
    const ImageSamples short_data = samples(4, 4, 1, 8, {1, 2, 3});
    EXPECT_TRUE(color_image(short_data, {device_gray(), {}, {}}, {}, 4, 4, nullptr).pixels.empty());
    const std::atomic<bool> cancel{true};
    const ImageSamples image = samples(1, 1, 1, 8, {0});
    EXPECT_TRUE(color_image(image, {device_gray(), {}, {}}, {}, 1, 1, &cancel).pixels.empty());
    EXPECT_TRUE(alpha_image(AlphaSource{&image, 0, 1, std::nullopt}, 1, 1, &cancel).pixels.empty());
}

}  // namespace
