// An image or stencil mask made by rows as the Cairo device draws it paints the same pixels as
// the whole one: upright images drawn much smaller reduced from a few rows at a time, other upright
// ones and masks band by band from a few rows at a time, the rest made whole first.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include "paint/raster_image.hpp"
#include "raster/cairo_device.hpp"
#include "uneven_image.hpp"

namespace {

using namespace weft;
using test::uneven_image;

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
    bool banded;         // drawn or reduced from a few rows at a time
    double alpha = 1;
    BlendMode blend = BlendMode::Normal;
    bool stencil = false;  // a mask filled with a colour
};

void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

class ImageBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(ImageBands, PaintTheWholeImagesPixels) {
    const BandCase& c = GetParam();
    const RasterImage whole = uneven_image(c.width, c.height);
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
                      BandCase{"upright, drawn a little smaller", {61.3, 0, 0, 77.9, 9.4, 12.2}, 108, 137, 0, true},
                      BandCase{"mirrored, a little smaller, on a tile", {-90.2, 0, 0, 85.6, 100.3, -7.9}, 150, 142, 37, true},
                      BandCase{"turned", {50, 30, -30, 50, 60, 10}, 150, 150, 0, false},
                      BandCase{"drawn larger", {80, 0, 0, 70, 10, 10}, 30, 20, 0, false},
                      BandCase{"a stencil mask drawn smaller", {-90.2, 0, 0, 85.6, 100.3, -7.9}, 271, 257, 37, true, 0.7, BlendMode::Normal, true},
                      BandCase{"a turned stencil mask", {50, 30, -30, 50, 60, 10}, 150, 150, 0, false, 1, BlendMode::Normal, true}));

// Within a page, an image object's grid drawn again at the scale and the fraction of a pixel it was
// reduced at is drawn from the reduction kept, not made and reduced again; the pixels are the same
// as made afresh.
TEST(ReducedImages, AnObjectDrawnAgainAtItsScaleIsNotMadeAgain) {
    const RasterImage whole = uneven_image(184, 234);
    // At 1.5 pixels a point, `moved` is 30 and 19 pixels away; `shifted` a fraction of a pixel.
    const Matrix half{61.3, 0, 0, 77.9, 9.4, 12.2}, moved{61.3, 0, 0, 77.9, 29.4, -0.4667}, shifted{61.3, 0, 0, 77.9, 9.7, 12.2},
        smaller{40, 0, 0, 50, 5, 5};
    // Draws the image at each placement on one page, made by rows each time; counts the rows made.
    const auto draw_all = [&whole](std::optional<ImageOrigin> origin, const std::vector<Matrix>& placements, std::uint32_t& made) {
        return draw_on_surface(0, [&](CairoDevice& device) {
            for (const Matrix& ctm : placements) {
                RowsAsked asked;
                RasterImage image = by_rows(whole, asked);
                image.origin = origin;
                device.draw_image(image, ctm, 1, BlendMode::Normal);
                made += asked.made;
            }
        });
    };
    std::uint32_t kept_made = 0, fresh_made = 0, rescaled_made = 0;
    const auto kept = draw_all(ImageOrigin{7, nullptr}, {half, moved, half}, kept_made);
    const auto fresh = draw_all(std::nullopt, {half, moved, half}, fresh_made);
    EXPECT_TRUE(kept == fresh);
    EXPECT_EQ(kept_made, whole.height);
    EXPECT_EQ(fresh_made, 3 * whole.height);
    draw_all(ImageOrigin{7, nullptr}, {half, smaller, shifted}, rescaled_made);
    EXPECT_EQ(rescaled_made, 3 * whole.height);
}

}  // namespace
