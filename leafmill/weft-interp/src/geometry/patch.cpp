/*
 * Builds 4 x 4 control grids and cuts them into quarters. A grid has its inner points derived from
 * its boundary or is laid out whole from four corners. Splitting takes the grid as four curves in
 * one direction, halves these, then does the same to both halves in the other direction.
 */
#include "geometry/patch.hpp"

namespace weft {
namespace {

Point mix(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

Point weighted(std::initializer_list<std::pair<double, Point>> terms) {
    Point out;
    for (const auto& [w, p] : terms) {
        out.x += w * p.x;
        out.y += w * p.y;
    }
    return out;
}

// De Casteljau at 1/2 on four control points at `at[0..3]` of `p`, stepping by `step`.
void split_curve(const PatchPoints& p, int first, int step, std::array<Point, 4>& low, std::array<Point, 4>& high) {
    const Point a = p[static_cast<std::size_t>(first)], b = p[static_cast<std::size_t>(first + step)];
    const Point c = p[static_cast<std::size_t>(first + 2 * step)], d = p[static_cast<std::size_t>(first + 3 * step)];
    const Point ab = mix(a, b, 0.5), bc = mix(b, c, 0.5), cd = mix(c, d, 0.5);
    // The last average lies on the curve and goes into both halves, so they meet exactly. For 0,
    // 0, 8, 8 in one coordinate, middle is 4 and low is 0, 0, 2, 4.
    const Point abc = mix(ab, bc, 0.5), bcd = mix(bc, cd, 0.5), middle = mix(abc, bcd, 0.5);
    low = {a, ab, abc, middle};
    high = {middle, bcd, cd, d};
}

// Splits along u (the first index) when `along_u`, else along v.
std::array<PatchPoints, 2> halve(const PatchPoints& p, bool along_u) {
    std::array<PatchPoints, 2> out;
    for (int k = 0; k < 4; ++k) {
        std::array<Point, 4> low, high;
        // Along u: column k (points k, 4 + k, ...); along v: row k (points 4k, 4k + 1, ...).
        split_curve(p, along_u ? k : 4 * k, along_u ? 4 : 1, low, high);
        for (int n = 0; n < 4; ++n) {
            const auto at = static_cast<std::size_t>(along_u ? 4 * n + k : 4 * k + n);
            out[0][at] = low[static_cast<std::size_t>(n)];
            out[1][at] = high[static_cast<std::size_t>(n)];
        }
    }
    return out;
}

}  // namespace

void set_coons_inner_points(PatchPoints& p) {
    const auto at = [&](int i, int j) { return p[static_cast<std::size_t>(4 * i + j)]; };
    // The weights add up to 1, (-4 + 6 + 6 - 2 - 2 + 3 + 3 - 1) / 9, so moving the boundary moves
    // the inner point equally. The terms read boundary points only, so the order of the four
    // assignments does not matter.
    p[5] = weighted({{-4.0 / 9, at(0, 0)}, {6.0 / 9, at(0, 1)}, {6.0 / 9, at(1, 0)}, {-2.0 / 9, at(0, 3)}, {-2.0 / 9, at(3, 0)},
                     {3.0 / 9, at(3, 1)}, {3.0 / 9, at(1, 3)}, {-1.0 / 9, at(3, 3)}});
    p[6] = weighted({{-4.0 / 9, at(0, 3)}, {6.0 / 9, at(0, 2)}, {6.0 / 9, at(1, 3)}, {-2.0 / 9, at(0, 0)}, {-2.0 / 9, at(3, 3)},
                     {3.0 / 9, at(3, 2)}, {3.0 / 9, at(1, 0)}, {-1.0 / 9, at(3, 0)}});
    p[9] = weighted({{-4.0 / 9, at(3, 0)}, {6.0 / 9, at(3, 1)}, {6.0 / 9, at(2, 0)}, {-2.0 / 9, at(3, 3)}, {-2.0 / 9, at(0, 0)},
                     {3.0 / 9, at(0, 1)}, {3.0 / 9, at(2, 3)}, {-1.0 / 9, at(0, 3)}});
    p[10] = weighted({{-4.0 / 9, at(3, 3)}, {6.0 / 9, at(3, 2)}, {6.0 / 9, at(2, 3)}, {-2.0 / 9, at(3, 0)}, {-2.0 / 9, at(0, 3)},
                      {3.0 / 9, at(0, 2)}, {3.0 / 9, at(2, 0)}, {-1.0 / 9, at(0, 0)}});
}

PatchPoints bilinear_patch(const std::array<Point, 4>& corners) {
    PatchPoints p;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Control points spaced by thirds make the cubic basis reproduce a linear map. At i =
            // j = 1 the corners weigh 4/9, 2/9, 1/9 and 2/9.
            const double u = i / 3.0, v = j / 3.0;
            p[static_cast<std::size_t>(4 * i + j)] = weighted(
                {{(1 - u) * (1 - v), corners[0]}, {(1 - u) * v, corners[1]}, {u * v, corners[2]}, {u * (1 - v), corners[3]}});
        }
    return p;
}

std::array<PatchPoints, 4> split_patch(const PatchPoints& p) {
    const auto by_u = halve(p, true);
    const auto low_u = halve(by_u[0], false), high_u = halve(by_u[1], false);
    // The high-u pair is swapped to run round the boundary, matching the order in which
    // split_corner_values gives its values.
    return {low_u[0], low_u[1], high_u[1], high_u[0]};
}

Rect patch_bounds(const PatchPoints& p) { return points_bounds(p); }

}  // namespace weft
