// Mesh patches painted into pixels: every pixel centre a mesh covers takes a colour (no cracks
// where a piece split finely meets one that was not), at the colour its place in the patch has; a
// triangle paints only the centres it holds, and a later patch paints over an earlier one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "raster/pixels/mesh_raster.hpp"

namespace {

using namespace weft;

constexpr int kSize = 64;

struct Canvas {
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kSize * kSize, 0);
    PixelRows view() { return {reinterpret_cast<std::uint8_t*>(pixels.data()), kSize * 4, {0, 0, kSize, kSize}}; }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * kSize + x)]; }
};

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// The tensor patch of a straight-sided quadrilateral, its corners in corner order.
PatchPoints quad(Point a, Point b, Point c, Point d) { return bilinear_patch({a, b, c, d}); }

// The same quadrilateral with its side from corner 2 to corner 3 bowed right by `bow` pixels.
PatchPoints bowed(Point a, Point b, Point c, Point d, double bow) {
    PatchPoints p = quad(a, b, c, d);
    for (const std::size_t i : {13, 14}) p[i].x += bow;
    return p;
}

constexpr Rgb kRed{1, 0, 0}, kBlue{0, 0, 1}, kGreen{0, 1, 0};

struct CoverCase {
    const char* name;
    std::vector<PatchPoints> patches;
};

TEST(MeshRaster, NeighbouringPatchesLeaveNoPixelUnpainted) {
    // Left a patch split finely to follow its curved right side; right of it, one whose left side
    // is the same curve, split as its own shape needs.
    const CoverCase cases[] = {
        {"flat neighbours", {quad({4, 4}, {4, 60}, {32, 60}, {32, 4}), quad({32, 4}, {32, 60}, {60, 60}, {60, 4})}},
        {"a curved common side",
         {bowed({4, 4}, {4, 60}, {32.3, 60}, {32.3, 4}, 9), [] {
              PatchPoints p = quad({32.3, 4}, {32.3, 60}, {60, 60}, {60, 4});
              for (const std::size_t i : {1, 2}) p[i].x += 9;
              return p;
          }()}},
        {"a turned grid", {quad({10, 2}, {2, 40}, {30, 47}, {38, 9}), quad({38, 9}, {30, 47}, {58, 54}, {62, 16})}},
        {"triangles of a triangle mesh",
         {bilinear_patch({Point{4, 4}, Point{4, 60}, Point{60.3, 3.7}, Point{4, 4}}), bilinear_patch({Point{4, 60}, Point{60, 60}, Point{60.3, 3.7}, Point{4, 60}})}},
    };
    for (const auto& c : cases) {
        Canvas canvas;
        for (const auto& p : c.patches) paint_mesh_patch(canvas.view(), p, {kRed, kRed, kRed, kRed}, 1);
        // Pixels well inside the union, away from its outer sides.
        int holes = 0;
        for (int y = 16; y < 40; ++y)
            for (int x = 14; x < 50; ++x) holes += canvas.at(x, y) == 0;
        EXPECT_EQ(holes, 0) << c.name;
    }
}

TEST(MeshRaster, PatchesWithNoAreaPaintOnlyWhereTheyLie) {
    // Corners on one line, or all on one point: a mesh of an empty or broken file. Their colour
    // steps are not numbers, which must not reach the fixed-point levels.
    const CoverCase cases[] = {
        {"a triangle on a line", {bilinear_patch({Point{4, 4}, Point{20, 20}, Point{40, 40}, Point{4, 4}})}},
        {"a patch on one point", {quad({30, 30}, {30, 30}, {30, 30}, {30, 30})}},
    };
    for (const auto& c : cases) {
        Canvas canvas;
        for (const auto& p : c.patches) paint_mesh_patch(canvas.view(), p, {kRed, kGreen, kBlue, kRed}, 1);
        int off_the_line = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) off_the_line += canvas.at(x, y) != 0 && std::abs(x - y) > 1;
        EXPECT_EQ(off_the_line, 0) << c.name;
    }
}

TEST(MeshRaster, ColoursFollowThePatchAndLaterPatchesPaintOver) {
    Canvas canvas;
    // A triangle (its first corner repeated as the fourth): colours linear over it. Its long side
    // passes pixel centres at every distance, some a fraction of a pixel outside it.
    const Point a{2, 2}, b{2, 62}, c{50, 62};
    paint_mesh_patch(canvas.view(), bilinear_patch({a, b, c, a}), {kRed, kGreen, kBlue, kRed}, 1);
    // Barycentric weights of b and c at a point (those of a are the rest).
    const auto weights = [](double px, double py) { return std::pair{(py - 2) / 60 - (px - 2) / 48, (px - 2) / 48}; };
    int outside = 0, far = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const auto [wb, wc] = weights(x + 0.5, y + 0.5);
            const double wa = 1 - wb - wc;
            const std::uint32_t p = canvas.at(x, y);
            // Only the pixels whose centres it holds: a triangle's sides are where its neighbours' are.
            if (wa < -1e-9 || wb < -1e-9 || wc < -1e-9) {
                outside += p != 0;
                continue;
            }
            far += std::abs(channel(p, 16) - wa * 255) > 1.5 || std::abs(channel(p, 8) - wb * 255) > 1.5 || std::abs(channel(p, 0) - wc * 255) > 1.5 ||
                   channel(p, 24) != 255;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(far, 0);

    // A parallelogram whose corners' colours twist: bilinear in its own coordinates.
    Canvas twisted;
    const Point origin{4, 6}, u{50, 8}, v{6, 44};  // towards p30 and towards p03
    paint_mesh_patch(twisted.view(), quad(origin, {origin.x + v.x, origin.y + v.y}, {origin.x + u.x + v.x, origin.y + u.y + v.y}, {origin.x + u.x, origin.y + u.y}),
                     {kRed, kGreen, kRed, kBlue}, 1);
    const double det = u.x * v.y - u.y * v.x;
    int off = 0, inside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double px = x + 0.5 - origin.x, py = y + 0.5 - origin.y;
            const double s = (px * v.y - py * v.x) / det, t = (py * u.x - px * u.y) / det;
            if (s < 0.02 || s > 0.98 || t < 0.02 || t > 0.98) continue;
            ++inside;
            // Corners (0,0) red, (0,1) green, (1,1) red, (1,0) blue.
            const double red = (1 - s) * (1 - t) + s * t, green = (1 - s) * t, blue = s * (1 - t);
            const std::uint32_t p = twisted.at(x, y);
            off += std::abs(channel(p, 16) - red * 255) > 1.5 || std::abs(channel(p, 8) - green * 255) > 1.5 || std::abs(channel(p, 0) - blue * 255) > 1.5;
        }
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(off, 0);

    // A square over the triangle at half opacity replaces its pixels with its own, premultiplied.
    paint_mesh_patch(canvas.view(), quad({20, 20}, {20, 44}, {44, 44}, {44, 20}), {kBlue, kBlue, kBlue, kBlue}, 0.5);
    EXPECT_EQ(canvas.at(32, 32), std::uint32_t{0x80000080});
    EXPECT_EQ(canvas.at(8, 50) >> 24, 255u);  // the triangle still shows outside it
}

}  // namespace
