// An unsmoothed image sampled at device pixel centres: upright placements (read through column
// and row tables) and turned ones (worked out pixel by pixel) both pick, for every pixel, the
// sample under its centre, padded to the image's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "raster/image_samples_on_grid.hpp"

namespace {

using namespace weft;

// Checks image_samples_on_grid against a reference worked out the long way. samples_under_centres
// maps each pixel centre through the whole matrix and packs the index of the sample found there,
// while sampled makes the real call and copies the surface into the same form. Both rely on the
// colouring of numbered_image, opaque with the row-major index in the low bits, so equal lists
// mean the same sample at each pixel. A table of placements drives the parameterised test; the
// plain tests pin a hand-worked order and the areas that yield null.
struct GridCase {
    const char* name;
    std::uint32_t image_width, image_height;
    Matrix full_page_to_image;
    double offset_x, offset_y;
    PixelBox area;
};

void PrintTo(const GridCase& c, std::ostream* out) { *out << c.name; }

// Every sample its own value, so that a pixel tells which sample it took.
RasterImage numbered_image(std::uint32_t width, std::uint32_t height) {
    RasterImage image;
    image.width = width;
    image.height = height;
    // The index stays below 2^24 for images this small, so the alpha byte remains FF and no two
    // samples share a value.
    for (std::uint32_t i = 0; i < width * height; ++i) image.pixels.push_back(0xFF000000u | i);
    return image;
}

std::uint32_t padded(double coordinate, std::uint32_t samples) {
    // Written as a negation so that NaN, like a negative coordinate, lands on sample 0.
    if (!(coordinate >= 0)) return 0;
    // The minimum is taken in double, before narrowing to an integer, so a far coordinate clamps
    // first: 5.2 over 4 samples gives 3. With zero samples the subtraction would wrap.
    return std::min<double>(std::floor(coordinate), samples - 1);
}

// The sample under the centre of each pixel of the area, by the placement's full transform.
Words samples_under_centres(const GridCase& c) {
    Words out;
    for (int row = 0; row < c.area.height(); ++row)
        for (int column = 0; column < c.area.width(); ++column) {
            // For the tile case the first centre is (5.5 - 16.25, 3.5 + 7.5) = (-10.75, 11), which
            // maps to (-5.3, 1.3): column padded to 0, row 1, index 5.
            const Point centre{c.area.left + column + 0.5 + c.offset_x, c.area.top + row + 0.5 + c.offset_y};
            const Point at = apply(c.full_page_to_image, centre);
            out.push_back(0xFF000000u | (padded(at.y, c.image_height) * c.image_width + padded(at.x, c.image_width)));
        }
    return out;
}

Words sampled(const RasterImage& image, const GridCase& c) {
    cairo_surface_t* surface = image_samples_on_grid(image, c.full_page_to_image, c.offset_x, c.offset_y, c.area);
    // An empty list differs from any non-empty expectation, so a missing surface fails the
    // comparison instead of being read.
    if (!surface) return {};
    // The copy below takes the rows as one contiguous run, which holds only without padding
    // between them.
    EXPECT_EQ(cairo_image_surface_get_stride(surface), c.area.width() * 4);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    // Copied out because the surface owns the pixels and is destroyed next.
    Words out(pixels, pixels + std::size_t(c.area.width()) * static_cast<std::size_t>(c.area.height()));
    cairo_surface_destroy(surface);
    return out;
}

class SamplesOnGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(SamplesOnGrid, EveryPixelTakesTheSampleUnderItsCentre) {
    const GridCase& c = GetParam();
    const RasterImage image = numbered_image(c.image_width, c.image_height);
    EXPECT_EQ(sampled(image, c), samples_under_centres(c));
}

// With centres on sample edges, column 1 maps to (1.5 + 0.5) * 0.5 = 1 exactly, and floor picks
// sample 1, not 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplesOnGrid,
    ::testing::Values(GridCase{"enlarged", 3, 2, Matrix{0.25, 0, 0, 0.25, 0, 0}, 0, 0, {0, 0, 12, 8}},
                      GridCase{"reduced", 7, 5, Matrix{3, 0, 0, 2, 0, 0}, 0, 0, {0, 0, 3, 3}},
                      GridCase{"flipped both ways", 4, 3, Matrix{-0.5, 0, 0, -0.5, 4, 3}, 0, 0, {0, 0, 8, 6}},
                      GridCase{"a tile of the page, padded past every edge", 5, 4, Matrix{0.4, 0, 0, 0.3, -1, -2}, -16.25, 7.5,
                               {5, 3, 25, 13}},
                      GridCase{"centres on sample edges", 4, 4, Matrix{0.5, 0, 0, 0.5, 0, 0}, 0.5, 0.5, {0, 0, 9, 9}},
                      GridCase{"negative zero scale terms", 3, 3, Matrix{0.5, -0.0, -0.0, 0.5, 0, 0}, -3.5, -3.5, {0, 0, 8, 8}},
                      GridCase{"turned a quarter", 3, 2, Matrix{0, 0.5, 0.5, 0, 0, 0}, 0, 0, {0, 0, 6, 7}},
                      GridCase{"sheared", 4, 4, Matrix{0.5, 0.1, 0.2, 0.5, 0, 0}, 0, 0, {0, 0, 9, 9}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "flipped both ways"
        // becomes flipped_both_ways; names must still differ after the replacement.
        std::string name = info.param.name;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(SamplesOnGrid, AnImageFlippedAcrossTakesItsColumnsRightToLeft) {
    const RasterImage image = numbered_image(2, 1);
    // The centres 0.5, 1.5, 2.5 and 3.5 map through 2 - x / 2 to 1.75, 1.25, 0.75 and 0.25, hence
    // samples 1, 1, 0, 0.
    const GridCase c{"flipped", 2, 1, Matrix{-0.5, 0, 0, 1, 2, 0}, 0, 0, {0, 0, 4, 1}};
    EXPECT_EQ(sampled(image, c), (Words{0xFF000001u, 0xFF000001u, 0xFF000000u, 0xFF000000u}));
}

TEST(SamplesOnGrid, AnEmptyOrOversizedAreaGivesNoSurface) {
    const RasterImage image = numbered_image(2, 2);
    EXPECT_EQ(image_samples_on_grid(image, Matrix{1, 0, 0, 1, 0, 0}, 0, 0, {0, 0, 0, 4}), nullptr);
    // 17.64 million pixels, about 70 MB at four bytes each, must be refused with null.
    EXPECT_EQ(image_samples_on_grid(image, Matrix{1, 0, 0, 1, 0, 0}, 0, 0, {0, 0, 4200, 4200}), nullptr);
}

}  // namespace
