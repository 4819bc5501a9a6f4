// An image or stencil mask made by rows as the Cairo device draws it paints the same pixels as
// the whole one: upright ones band by band from a few rows at a time, others made whole first.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include "paint/raster_image.hpp"
#include "raster/cairo_device.hpp"

namespace {

using namespace weft;

// An image of uneven colours and alpha, so that every sample counts.
RasterImage uneven_grid(std::uint32_t width, std::uint32_t height) {
    RasterImage image;
    image.width = width;
    image.height = height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t a = 128 + (x * 7 + y * 3) % 128;
            const auto level = [a](std::uint32_t v) { return (v % 256) * a / 255; };
            image.pixels.push_back(a << 24 | level(x * 37 + y) << 16 | level(y * 53 + x * 3) << 8 | level(x * y + 11));
        }
    return image;
}

struct RowsAsked {
    std::uint32_t made = 0;       // rows made in all
    std::uint32_t most_at_once = 0;
};

// The same image, made by rows from a copy of its pixels.
RasterImage by_rows(const RasterImage& whole, RowsAsked& asked) {
    RasterImage image;
    image.width = whole.width;
    image.height = whole.height;
    image.rows = [&whole, &asked](std::uint32_t count, std::uint32_t* out) {
        EXPECT_LE(asked.made + count, whole.height) << "a row made twice";
        std::memcpy(out, whole.pixels.data() + std::size_t{asked.made} * whole.width, std::size_t{count} * whole.width * 4);
        asked.made += count;
        asked.most_at_once = std::max(asked.most_at_once, count);
        return true;
    };
    return image;
}

// `draw` on a surface of 160 x 150 standing for the part of the page at (`offset`, `offset`).
std::vector<std::uint8_t> draw_on_surface(double offset, const std::function<void(CairoDevice&)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 150);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0.9, 0.8, 0.7);
    cairo_paint(cairo);
    {
        GlyphMasks glyph_masks;
        CairoDevice device(cairo, DeviceSpace{1.5, 1.5, offset, offset}, false, glyph_masks);
        draw(device);
    }
    cairo_destroy(cairo);
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> drawn(data, data + static_cast<std::ptrdiff_t>(cairo_image_surface_get_stride(surface)) * 150);
    cairo_surface_destroy(surface);
    return drawn;
}

struct BandCase {
    const char* name;
    Matrix ctm;          // unit square to page space
    std::uint32_t width, height;
    double offset;       // where the surface starts on the page, in pixels
    bool banded;         // drawn from a few rows at a time
    double alpha = 1;
    BlendMode blend = BlendMode::Normal;
    bool stencil = false;  // a mask filled with a colour
};

void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

class ImageBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(ImageBands, PaintTheWholeImagesPixels) {
    const BandCase& c = GetParam();
    const RasterImage whole = uneven_grid(c.width, c.height);
    RowsAsked asked;
    const auto draw = [&c](CairoDevice& device, const RasterImage& image) {
        if (c.stencil) device.fill_image_mask(image, c.ctm, Paint{Rgb{0.2f, 0.5f, 0.9f}, c.alpha, c.blend, nullptr, nullptr});
        else device.draw_image(image, c.ctm, c.alpha, c.blend);
    };
    const auto expected = draw_on_surface(c.offset, [&](CairoDevice& device) { draw(device, whole); });
    const auto drawn = draw_on_surface(c.offset, [&](CairoDevice& device) { draw(device, by_rows(whole, asked)); });
    EXPECT_TRUE(drawn == expected);
    EXPECT_GT(asked.made, 0u);
    if (c.banded) EXPECT_LT(asked.most_at_once, c.height);
    else EXPECT_EQ(asked.most_at_once, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, ImageBands,
    ::testing::Values(BandCase{"upright, drawn at half its size", {61.3, 0, 0, 77.9, 9.4, 12.2}, 184, 234, 0, true},
                      BandCase{"upside down, a quarter of its size", {70.1, 0, 0, -80.3, 8.7, 95.1}, 421, 482, 0, true},
                      BandCase{"mirrored, cut by the surface, on a tile", {-90.2, 0, 0, 85.6, 100.3, -7.9}, 271, 257, 37, true},
                      BandCase{"half transparent, multiplied", {61.3, 0, 0, 77.9, 9.4, 12.2}, 184, 234, 0, true, 0.5, BlendMode::Multiply},
                      BandCase{"turned", {50, 30, -30, 50, 60, 10}, 150, 150, 0, false},
                      BandCase{"drawn larger", {80, 0, 0, 70, 10, 10}, 30, 20, 0, false},
                      BandCase{"a stencil mask drawn smaller", {-90.2, 0, 0, 85.6, 100.3, -7.9}, 271, 257, 37, true, 0.7, BlendMode::Normal, true},
                      BandCase{"a turned stencil mask", {50, 30, -30, 50, 60, 10}, 150, 150, 0, false, 1, BlendMode::Normal, true}));

}  // namespace
