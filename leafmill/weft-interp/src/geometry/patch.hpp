#pragma once
// Tensor-product patches: the form every mesh shading's pieces take (Coons patches get their
// inner points, triangles repeat a corner), and their splitting into quarters.
#include <array>

#include "geometry/matrix.hpp"

namespace weft {

// The 4 x 4 control points p_ij of a patch S(u, v) = sum p_ij B_i(u) B_j(v), at [4 * i + j].
using PatchPoints = std::array<Point, 16>;

// Corner order for per-corner values: p00, p03, p33, p30 (once round the boundary).
inline constexpr std::array<int, 4> kPatchCorners = {0, 3, 15, 12};

// The inner points that make a tensor patch draw like the Coons patch of its boundary.
void set_coons_inner_points(PatchPoints& p);

// A patch whose surface is the bilinear map of four corners (in corner order); a triangle is
// such a patch with its first corner repeated as the fourth.
PatchPoints bilinear_patch(const std::array<Point, 4>& corners);

// The quarters of a patch split at u = v = 1/2: (u low, v low), (u low, v high), (u high,
// v high), (u high, v low), each with its corners in corner order.
std::array<PatchPoints, 4> split_patch(const PatchPoints& p);

// The per-corner values of those quarters, interpolated bilinearly as the patch's colours are.
template <class Value, class Lerp>
std::array<std::array<Value, 4>, 4> split_corner_values(const std::array<Value, 4>& c, Lerp lerp) {
    // c: (0,0), (0,1), (1,1), (1,0) in (u, v).
    const Value low_u = lerp(c[0], c[1], 0.5), high_u = lerp(c[3], c[2], 0.5);
    const Value low_v = lerp(c[0], c[3], 0.5), high_v = lerp(c[1], c[2], 0.5);
    const Value middle = lerp(low_u, high_u, 0.5);
    return {{{c[0], low_u, middle, low_v}, {low_u, c[1], high_v, middle}, {middle, high_v, c[2], high_u}, {low_v, middle, high_u, c[3]}}};
}

// The bounding box of a patch's control points (which holds the patch).
Rect patch_bounds(const PatchPoints& p);

}  // namespace weft
