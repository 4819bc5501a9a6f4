// Glyphs laid onto the page by the device itself must come out byte for byte as Cairo's
// compositor draws them: a solid colour through random 8-bit coverage over random pixels, placed
// partly off the surface, with no clip, a clip of whole pixels or one of fractional edges that
// the coverage lies within, against cairo_mask_surface drawing the same.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "raster/pixels/clip_box.hpp"
#include "raster/pixels/compositor_pixel.hpp"
#include "raster/pixels/coverage_over.hpp"

namespace {

using namespace weft;

struct CoverageSurface {
    explicit CoverageSurface(cairo_format_t format, int width, int height) : surface(cairo_image_surface_create(format, width, height)) {}
    ~CoverageSurface() { cairo_surface_destroy(surface); }
    CoverageSurface(const CoverageSurface&) = delete;
    CoverageSurface& operator=(const CoverageSurface&) = delete;
    std::uint8_t* data() const { return cairo_image_surface_get_data(surface); }
    int stride() const { return cairo_image_surface_get_stride(surface); }
    cairo_surface_t* surface;
};

// Random bytes, a third of them none and a third full: runs of all, none and some within a row.
void fill_at_random(const CoverageSurface& s, int row_bytes, int height, std::mt19937& random, bool coverage) {
    cairo_surface_flush(s.surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < row_bytes; ++x) {
            const unsigned kind = random() % 3;
            const auto value = static_cast<std::uint8_t>(random());
            s.data()[y * s.stride() + x] = !coverage ? value : kind == 0 ? 0 : kind == 1 ? 0xFF : value;
        }
    cairo_surface_mark_dirty(s.surface);
}

struct ClipCase {
    const char* name;
    bool clipped;
    double x0, y0, x1, y1;  // the clip's box
};

TEST(CoverageOver, ComesOutAsCairosCompositorDrawsIt) {
    const ClipCase cases[] = {
        {"no clip", false, 0, 0, 0, 0},
        {"clip of whole pixels", true, 3, 2, 29, 21},
        {"clip of fractional edges", true, 2.4, 1.6, 29.3, 21.7},
    };
    constexpr int kWidth = 32, kHeight = 24;
    std::mt19937 random(73);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const ClipCase& c : cases) {
        int compared = 0, declined = 0;
        for (int round = 0; round < 400; ++round) {
            CoverageSurface page(CAIRO_FORMAT_ARGB32, kWidth, kHeight), expected(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
            const int width = 1 + static_cast<int>(random() % 19), height = 1 + static_cast<int>(random() % 13);
            CoverageSurface coverage(CAIRO_FORMAT_A8, width, height);
            fill_at_random(page, kWidth * 4, kHeight, random, false);
            fill_at_random(coverage, width, height, random, true);
            cairo_surface_flush(page.surface);
            std::memcpy(expected.data(), page.data(), static_cast<std::size_t>(page.stride()) * kHeight);
            cairo_surface_mark_dirty(expected.surface);
            const int x = static_cast<int>(random() % (kWidth + 8)) - 6, y = static_cast<int>(random() % (kHeight + 8)) - 6;
            // Opaque, clear and in between.
            const double alpha = round % 4 == 0 ? 1 : round % 4 == 1 ? 0 : unit(random);
            const double r = unit(random), g = round % 5 == 0 ? 1 : unit(random), b = round % 7 == 0 ? 0 : unit(random);

            cairo_t* cairo = cairo_create(expected.surface);
            if (c.clipped) {
                cairo_rectangle(cairo, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0);
                cairo_clip(cairo);
            }
            cairo_set_source_rgba(cairo, r, g, b, alpha);
            cairo_mask_surface(cairo, coverage.surface, x, y);
            cairo_destroy(cairo);
            cairo_surface_flush(expected.surface);

            ClipBox clip;
            if (c.clipped) clip = clipped_by(clip, rectangle_path({c.x0, c.y0, c.x1, c.y1}));
            const auto part = unclipped_part(clip, PixelBox{x, y, x + width, y + height}, PixelBox{0, 0, kWidth, kHeight});
            if (!part) {
                ++declined;
                continue;
            }
            const auto pixel = compositor_pixel(r, g, b, alpha);
            ASSERT_TRUE(pixel);
            cairo_surface_flush(coverage.surface);
            colour_over_through_coverage(PixelRows{page.data(), page.stride(), {0, 0, kWidth, kHeight}},
                                         PixelRows{coverage.data(), coverage.stride(), {x, y, x + width, y + height}}, *pixel, *part);
            for (int row = 0; row < kHeight; ++row)
                ASSERT_EQ(0, std::memcmp(page.data() + row * page.stride(), expected.data() + row * expected.stride(), kWidth * 4))
                    << c.name << ", round " << round << ", row " << row << ", at " << x << "," << y << " " << width << "x" << height;
            ++compared;
        }
        // Most placements are laid straight; only a fractional edge through the coverage declines.
        EXPECT_GT(compared, 150) << c.name;
        if (!c.clipped || std::floor(c.x0) == c.x0) EXPECT_EQ(declined, 0) << c.name;
        else EXPECT_GT(declined, 0) << c.name;
    }
}

// A clip is followed as a box only while every clip added is one rectangle along the axes.
TEST(CoverageOver, ClipBoxFollowsRectanglesOnly) {
    const PixelBox surface{0, 0, 100, 100};
    const Path square = rectangle_path({10.5, 10, 50, 60.25});
    const ClipBox clip = clipped_by(ClipBox{}, square);
    EXPECT_FALSE(clip.shaped);
    struct Expect {
        PixelBox box;
        std::optional<PixelBox> part;
    };
    const Expect expects[] = {
        {{20, 20, 30, 30}, PixelBox{20, 20, 30, 30}},   // inside
        {{0, 0, 5, 5}, PixelBox{0, 0, 0, 0}},           // outside: nothing
        {{5, 20, 12, 30}, std::nullopt},              // across the fractional left edge
        {{40, 20, 55, 30}, PixelBox{40, 20, 50, 30}},   // over the whole right edge: cut there
        {{20, 55, 30, 61}, std::nullopt},             // the fractional bottom row
        {{20, 5, 30, 15}, PixelBox{20, 10, 30, 15}},    // over the whole top edge
        {{95, 95, 120, 120}, PixelBox{0, 0, 0, 0}},     // off the surface
    };
    for (const Expect& e : expects) {
        const auto part = unclipped_part(clip, e.box, surface);
        ASSERT_EQ(part.has_value(), e.part.has_value()) << e.box.left << "," << e.box.top;
        if (part && e.part->right > e.part->left) {
            EXPECT_EQ(part->left, e.part->left);
            EXPECT_EQ(part->top, e.part->top);
            EXPECT_EQ(part->right, e.part->right);
            EXPECT_EQ(part->bottom, e.part->bottom);
        } else if (part) {
            EXPECT_TRUE(part->left >= part->right || part->top >= part->bottom);
        }
    }
    // A turned square, a triangle, two rectangles and a curve are shapes, and stay so.
    Path turned = transform_path(square, Matrix{0.8, 0.6, -0.6, 0.8, 0, 0});
    Path triangle = {{PathVerb::MoveTo, {Point{0, 0}}}, {PathVerb::LineTo, {Point{10, 0}}}, {PathVerb::LineTo, {Point{0, 10}}}, {PathVerb::Close, {}}};
    Path two = square;
    for (const auto& element : rectangle_path({60, 60, 70, 70})) two.push_back(element);
    Path curved = square;
    curved[2] = {PathVerb::CubicTo, {Point{50, 10}, Point{50, 60.25}, Point{50, 60.25}}};
    for (const Path& shape : {turned, triangle, two, curved}) {
        const ClipBox shaped = clipped_by(clip, shape);
        EXPECT_TRUE(shaped.shaped);
        EXPECT_TRUE(clipped_by(shaped, square).shaped);
        EXPECT_FALSE(unclipped_part(shaped, PixelBox{20, 20, 30, 30}, surface));
    }
}

}  // namespace
