// Images drawn smaller than their pixels are averaged down to the size they are drawn at: how
// they are reduced and placed, and each reduced pixel the mean of the area it stands for, whole or
// from rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/pixels/image_reduce.hpp"
#include "uneven_image.hpp"

namespace {

using namespace weft;
using test::uneven_image;

struct PlanCase {
    const char* name;
    std::uint32_t width, height;
    Matrix to_device;
    std::optional<Reduction> reduction;
    Matrix reduced_to_device{};
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PlanReduction : public ::testing::TestWithParam<PlanCase> {};

bool near(const ReducedAxis& a, const ReducedAxis& b) {
    return a.samples == b.samples && std::fabs(a.origin - b.origin) < 1e-9 && std::fabs(a.step - b.step) < 1e-9;
}

TEST_P(PlanReduction, ReducesUprightImagesOntoTheDevicePixelsTheyTouch) {
    const PlanCase& c = GetParam();
    const auto placed = plan_reduction(c.width, c.height, c.to_device);
    ASSERT_EQ(placed.has_value(), c.reduction.has_value());
    if (!placed) return;
    EXPECT_TRUE(near(placed->reduction.across, c.reduction->across)) << placed->reduction.across.origin << " " << placed->reduction.across.step << " "
                                                                      << placed->reduction.across.samples;
    EXPECT_TRUE(near(placed->reduction.down, c.reduction->down)) << placed->reduction.down.origin << " " << placed->reduction.down.step << " "
                                                                  << placed->reduction.down.samples;
    const Matrix& m = placed->to_device;
    const Matrix& e = c.reduced_to_device;
    for (const auto& [got, want] : {std::pair{m.a, e.a}, {m.b, e.b}, {m.c, e.c}, {m.d, e.d}, {m.e, e.e}, {m.f, e.f}}) EXPECT_NEAR(got, want, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PlanReduction,
    ::testing::Values(
        // Upright: onto the device pixels touched, [10, 311) across and [3, 44) down, placed by whole pixels.
        PlanCase{"upright, a third", 900, 120, {0.3333, 0, 0, 0.3333, 10.375, 3.25},
                 Reduction{{-0.375 / 0.3333, 1 / 0.3333, 301}, {-0.25 / 0.3333, 1 / 0.3333, 41}}, {1, 0, 0, 1, 10, 3}},
        // Mirrored across: reduced pixels in the image's order, from its first column at device 311 leftwards.
        PlanCase{"mirrored, a third", 900, 120, {-0.3333, 0, 0, 0.3333, 310.375, 3.25},
                 Reduction{{0.625 / -0.3333, 1 / 0.3333, 301}, {-0.25 / 0.3333, 1 / 0.3333, 41}}, {-1, 0, 0, 1, 311, 3}},
        PlanCase{"upright, just under two times", 1068, 801, {0.5, 0, 0, 0.5, 0, 0}, Reduction{{0, 2, 534}, {0, 2, 401}}, {1, 0, 0, 1, 0, 0}},
        // Nearer its size than 3/4, or larger, along one axis: its samples there kept and placed as
        // the image is; the other axis reduced.
        PlanCase{"reduced across, nearer its size down", 1000, 800, {0.62, 0, 0, 0.9, 0, 0}, Reduction{{0, 1 / 0.62, 620}, {0, 1, 800}}, {1, 0, 0, 0.9, 0, 0}},
        PlanCase{"enlarged across, reduced down", 100, 800, {2, 0, 0, 0.5, 3.3, 0}, Reduction{{0, 1, 100}, {0, 2, 400}}, {2, 0, 0, 1, 3.3, 0}},
        PlanCase{"nearer its size than 3/4 both ways", 1000, 800, {0.8, 0, 0, 0.9, 0, 0}, std::nullopt},
        PlanCase{"drawn larger", 100, 80, {2, 0, 0, 2, 0, 0}, std::nullopt},
        PlanCase{"turned", 1000, 800, {0.3, 0.4, -0.2, 0.1, 5, 6}, std::nullopt},
        PlanCase{"a speck keeps a pixel", 50, 40, {0.001, 0, 0, 0.001, 0.5, 0.5}, Reduction{{-500, 1000, 1}, {-500, 1000, 1}}, {1, 0, 0, 1, 0, 0}},
        PlanCase{"drawn far beyond any page", 30000, 30000, {0.5, 0, 0, 0.5, 0, 0}, std::nullopt}));

// The part of source sample `i` within the span of reduced sample `k` (as far as it lies within
// the `from` source samples).
double overlap(const ReducedAxis& axis, std::uint32_t from, std::uint32_t k, std::uint32_t i) {
    const double low = std::max(0.0, axis.origin + k * axis.step), high = std::min<double>(from, axis.origin + (k + 1) * axis.step);
    return std::max(0.0, std::min(high, i + 1.0) - std::max(low, double(i)));
}

// Channel `channel` of reduced pixel (`x`, `y`): the area-weighted mean of the source, in doubles.
double area_mean(const RasterImage& image, const Reduction& r, std::uint32_t x, std::uint32_t y, int channel) {
    // The samples near the span, a sample of room on each side.
    const auto near = [](const ReducedAxis& axis, std::uint32_t from, std::uint32_t k) {
        return std::pair{static_cast<std::uint32_t>(std::clamp(std::floor(axis.origin + k * axis.step) - 1, 0.0, double(from))),
                         static_cast<std::uint32_t>(std::clamp(std::ceil(axis.origin + (k + 1) * axis.step) + 1, 0.0, double(from)))};
    };
    const auto [top, bottom] = near(r.down, image.height, y);
    const auto [left, right] = near(r.across, image.width, x);
    double sum = 0, area = 0;
    for (std::uint32_t j = top; j < bottom; ++j) {
        const double wy = overlap(r.down, image.height, y, j);
        for (std::uint32_t i = left; i < right; ++i) {
            const double w = wy * overlap(r.across, image.width, x, i);
            sum += w * ((image.pixels[std::size_t{j} * image.width + i] >> (8 * channel)) & 0xFF);
            area += w;
        }
    }
    return sum / area;
}

struct ReduceCase {
    std::uint32_t width, height;
    Reduction reduction;
};

// Reduced to `to` samples along the whole axis of `from`.
ReducedAxis whole_axis(std::uint32_t from, std::uint32_t to) { return {0, double(from) / to, to}; }

class ReduceImage : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceImage, AveragesTheAreaEachPixelStandsFor) {
    const auto& [width, height, reduction] = GetParam();
    const RasterImage image = uneven_image(width, height);
    const auto reduced = reduce_image(image, reduction);
    ASSERT_TRUE(reduced);
    const struct { std::uint32_t width, height; } to{reduction.across.samples, reduction.down.samples};
    ASSERT_EQ(reduced->width, to.width);
    ASSERT_EQ(reduced->height, to.height);
    ASSERT_EQ(reduced->pixels.size(), std::size_t{to.width} * to.height);
    int worst = 0;
    for (std::uint32_t y = 0; y < to.height; ++y)
        for (std::uint32_t x = 0; x < to.width; ++x) {
            const std::uint32_t pixel = reduced->pixels[std::size_t{y} * to.width + x];
            for (int channel = 0; channel < 4; ++channel) {
                const int ours = static_cast<int>((pixel >> (8 * channel)) & 0xFF);
                worst = std::max(worst, std::abs(ours - static_cast<int>(std::lround(area_mean(image, reduction, x, y, channel)))));
                // Premultiplied: no colour above its alpha.
                EXPECT_LE(ours, static_cast<int>(pixel >> 24)) << x << "," << y;
            }
        }
    EXPECT_LE(worst, 1);
}

TEST_P(ReduceImage, FromRowsIsTheSameReadOnceTopToBottom) {
    const auto& [width, height, reduction] = GetParam();
    const RasterImage whole = uneven_image(width, height);
    RasterImage by_rows;
    by_rows.width = width;
    by_rows.height = height;
    std::uint32_t made = 0, most_at_once = 0;
    by_rows.rows = [&](std::uint32_t count, std::uint32_t* out) {
        EXPECT_LE(made + count, whole.height) << "a row made twice";
        std::memcpy(out, whole.pixels.data() + std::size_t{made} * whole.width, std::size_t{count} * whole.width * 4);
        made += count;
        most_at_once = std::max(most_at_once, count);
        return true;
    };
    const auto expected = reduce_image(whole, reduction), reduced = reduce_image(by_rows, reduction);
    ASSERT_TRUE(expected && reduced);
    EXPECT_TRUE(reduced->pixels == expected->pixels);
    EXPECT_EQ(made, height);
    if (height > 32) {
        EXPECT_LT(most_at_once, height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reductions, ReduceImage,
    ::testing::Values(ReduceCase{9, 6, {whole_axis(9, 3), whole_axis(6, 2)}}, ReduceCase{184, 234, {whole_axis(184, 92), whole_axis(234, 117)}},
                      ReduceCase{1067, 40, {whole_axis(1067, 534), whole_axis(40, 17)}}, ReduceCase{7, 5, {whole_axis(7, 4), whole_axis(5, 3)}},
                      ReduceCase{301, 97, {whole_axis(301, 100), {0, 1, 97}}}, ReduceCase{120, 90, {{0, 1, 120}, {-0.3, 1 / 0.9, 81}}},
                      ReduceCase{5, 300, {whole_axis(5, 1), whole_axis(300, 1)}},
                      // Onto device pixels: spans that start before the image and end past it.
                      ReduceCase{200, 150, {{-1.3, 2.7, 75}, {-0.45, 1.5, 101}}}, ReduceCase{31, 64, {{-2.9, 10.1, 4}, {-0.01, 3.3, 20}}}));

TEST(ReduceImage, KeepsAnEvenColourExactly) {
    RasterImage image;
    image.width = 301;
    image.height = 203;
    image.pixels.assign(std::size_t{301} * 203, 0xC0335577u);
    const auto reduced = reduce_image(image, {{-0.3, 301.0 / 97, 97}, {0.2, 203.0 / 64, 64}});
    ASSERT_TRUE(reduced);
    EXPECT_TRUE(std::all_of(reduced->pixels.begin(), reduced->pixels.end(), [](std::uint32_t p) { return p == 0xC0335577u; }));
}

TEST(ReduceImage, CancelledRowsGiveNothing) {
    RasterImage image;
    image.width = 64;
    image.height = 64;
    std::uint32_t calls = 0;
    image.rows = [&calls](std::uint32_t count, std::uint32_t* out) {
        std::fill(out, out + std::size_t{count} * 64, 0xFF000000u);
        return ++calls < 2;
    };
    EXPECT_FALSE(reduce_image(image, {whole_axis(64, 20), whole_axis(64, 20)}));
    EXPECT_EQ(calls, 2u);
}

}  // namespace
