#include "raster/mesh_raster.hpp"

#include <algorithm>
#include <cmath>


namespace weft {
namespace {

// A patch is drawn as triangles once its points are this close to those of the bilinear map of
// its corners, and its colours to those the triangles give, in pixels and in levels of 255.
constexpr double kFlatPixels = 0.125;
// Pixels whose centres lie this near a triangle drawn for a patch, outside it, are its too: where
// a piece split further meets one that was not, the chords of their common side are up to twice
// the above apart, and a centre in between would show the background.
constexpr double kPatchSlack = 2 * kFlatPixels;
// A triangle of a triangle mesh is drawn as it is, its sides where its neighbours' are: only a
// centre on a common side is kept from being lost to rounding.
constexpr double kTriangleSlack = 1e-9;
constexpr double kFlatLevels = 0.5;
// Splits past this depth draw what is left as it is: a patch of 2^22 pixels is then under a pixel.
constexpr int kMaxSplits = 22;
// Smaller than this (in pixels, either side) a patch is drawn as two triangles whatever its shape.
constexpr double kSmallPatch = 1.0;

struct Vertex {
    double x, y;
    std::array<double, 3> rgb;  // premultiplied, 0..255
};

// Premultiplied by `alpha`, 0..255.
std::array<double, 3> levels(const Rgb& c, std::uint8_t alpha) {
    const auto level = [alpha](float v) { return std::clamp(static_cast<double>(v), 0.0, 1.0) * alpha; };
    return {level(c.r), level(c.g), level(c.b)};
}

// Fills the pixels whose centres lie in the triangle or within the slack of its edges, row by
// row, the colour stepped along each row.
void fill_triangle(const MeshCanvas& canvas, Vertex a, Vertex b, Vertex c, std::uint8_t alpha, double slack) {
    double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!(std::fabs(area) > 1e-12)) return;  // NaN too; neighbours cover a triangle this thin
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    // Edge functions w_i = A_i x + B_i y + C_i, each the weight of the vertex opposite times the area.
    const Vertex* v[3] = {&a, &b, &c};
    double A[3], B[3], C[3], reach[3];
    for (int i = 0; i < 3; ++i) {
        const Vertex& p = *v[(i + 1) % 3];
        const Vertex& q = *v[(i + 2) % 3];
        A[i] = p.y - q.y;
        B[i] = q.x - p.x;
        C[i] = p.x * q.y - p.y * q.x;
        reach[i] = slack * std::hypot(A[i], B[i]);  // the slack as the edge function measures it
    }
    const double top = std::min({a.y, b.y, c.y}), bottom = std::max({a.y, b.y, c.y});
    const double left = std::min({a.x, b.x, c.x}), right = std::max({a.x, b.x, c.x});
    const int y0 = std::max(0, static_cast<int>(std::ceil(top - slack - 0.5)));
    const int y1 = std::min(canvas.height - 1, static_cast<int>(std::floor(bottom + slack - 0.5)));
    const int xlo = std::max(0, static_cast<int>(std::ceil(left - slack - 0.5)));
    const int xhi = std::min(canvas.width - 1, static_cast<int>(std::floor(right + slack - 0.5)));
    // The colour's steps in x and y, and its value at the origin.
    std::array<double, 3> dx{}, dy{}, at0{};
    for (int k = 0; k < 3; ++k) {
        dx[k] = (A[0] * a.rgb[k] + A[1] * b.rgb[k] + A[2] * c.rgb[k]) / area;
        dy[k] = (B[0] * a.rgb[k] + B[1] * b.rgb[k] + B[2] * c.rgb[k]) / area;
        at0[k] = (C[0] * a.rgb[k] + C[1] * b.rgb[k] + C[2] * c.rgb[k]) / area;
    }
    for (int y = y0; y <= y1; ++y) {
        const double cy = y + 0.5;
        double from = xlo, to = xhi;
        for (int i = 0; i < 3; ++i) {
            // A_i (x + 0.5) + B_i cy + C_i >= -reach_i
            const double rest = B[i] * cy + C[i] + reach[i];
            if (A[i] > 0) from = std::max(from, std::ceil(-rest / A[i] - 0.5));
            else if (A[i] < 0) to = std::min(to, std::floor(-rest / A[i] - 0.5));
            else if (rest < 0) to = -1;
        }
        if (from > to) continue;
        auto* row = reinterpret_cast<std::uint32_t*>(canvas.pixels + static_cast<std::ptrdiff_t>(y) * canvas.stride);
        const int first = static_cast<int>(from), last = static_cast<int>(to);
        // The premultiplied levels in 16.16 fixed point, rounded, stepped pixel by pixel.
        std::array<std::int64_t, 3> level{}, step{};
        for (std::size_t k = 0; k < 3; ++k) {
            level[k] = std::llround((at0[k] + dy[k] * cy + dx[k] * (first + 0.5)) * 65536.0) + 32768;
            step[k] = std::llround(dx[k] * 65536.0);
        }
        const std::int64_t most = alpha;
        for (int x = first; x <= last; ++x) {
            std::uint32_t pixel = std::uint32_t{alpha} << 24;
            for (std::size_t k = 0; k < 3; ++k) {
                pixel |= static_cast<std::uint32_t>(std::clamp<std::int64_t>(level[k] >> 16, 0, most)) << (16 - 8 * k);
                level[k] += step[k];
            }
            row[x] = pixel;
        }
    }
}

enum class Shape { Curved, Triangle, Parallelogram, Bilinear };

Point bilinear_point(const PatchPoints& p, double u, double v) {
    const auto mix = [&](double a, double b, double c, double d) { return (1 - u) * (1 - v) * a + (1 - u) * v * b + u * v * c + u * (1 - v) * d; };
    return {mix(p[0].x, p[3].x, p[15].x, p[12].x), mix(p[0].y, p[3].y, p[15].y, p[12].y)};
}

// What the patch is, within the bounds above: the bilinear map of its corners or not, and of
// those, a triangle (its first corner repeated as the fourth) or a parallelogram.
Shape shape_of(const PatchPoints& p) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const Point on = bilinear_point(p, i / 3.0, j / 3.0);
            const Point& q = p[static_cast<std::size_t>(4 * i + j)];
            if (!(std::fabs(on.x - q.x) <= kFlatPixels && std::fabs(on.y - q.y) <= kFlatPixels)) return Shape::Curved;
        }
    if (p[12].x == p[0].x && p[12].y == p[0].y) return Shape::Triangle;
    const double twist_x = p[0].x - p[3].x + p[15].x - p[12].x, twist_y = p[0].y - p[3].y + p[15].y - p[12].y;
    return std::fabs(twist_x) <= kFlatPixels && std::fabs(twist_y) <= kFlatPixels ? Shape::Parallelogram : Shape::Bilinear;
}

// Over a parallelogram, two triangles differ from the bilinear colours by a quarter of the twist.
bool colors_flat(const std::array<std::array<double, 3>, 4>& c) {
    for (std::size_t k = 0; k < 3; ++k)
        if (!(std::fabs(c[0][k] - c[1][k] + c[2][k] - c[3][k]) / 4 <= kFlatLevels)) return false;
    return true;
}

void paint_piece(const MeshCanvas& canvas, const PatchPoints& p, const std::array<std::array<double, 3>, 4>& c, std::uint8_t alpha, int depth) {
    const Rect bounds = patch_bounds(p);
    if (!(bounds.x1 >= 0 && bounds.x0 <= canvas.width && bounds.y1 >= 0 && bounds.y0 <= canvas.height)) return;  // NaN too
    const Vertex v00{p[0].x, p[0].y, c[0]}, v03{p[3].x, p[3].y, c[1]}, v33{p[15].x, p[15].y, c[2]}, v30{p[12].x, p[12].y, c[3]};
    const Shape shape = shape_of(p);
    // A triangle's colours are linear over it, as one triangle's fill makes them.
    if (shape == Shape::Triangle) return fill_triangle(canvas, v00, v03, v33, alpha, kTriangleSlack);
    const bool small = bounds.x1 - bounds.x0 <= kSmallPatch && bounds.y1 - bounds.y0 <= kSmallPatch;
    if (!small && depth < kMaxSplits && !(shape == Shape::Parallelogram && colors_flat(c))) {
        const auto quarters = split_patch(p);
        const auto corners = split_corner_values(c, [](const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
            return std::array<double, 3>{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
        });
        for (std::size_t q = 0; q < 4; ++q) paint_piece(canvas, quarters[q], corners[q], alpha, depth + 1);
        return;
    }
    fill_triangle(canvas, v00, v03, v33, alpha, kPatchSlack);
    fill_triangle(canvas, v00, v33, v30, alpha, kPatchSlack);
}

}  // namespace

void paint_mesh_patch(const MeshCanvas& canvas, const PatchPoints& points, const std::array<Rgb, 4>& colors, double alpha) {
    const auto coverage = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    paint_piece(canvas, points, {levels(colors[0], coverage), levels(colors[1], coverage), levels(colors[2], coverage), levels(colors[3], coverage)},
                coverage, 0);
}

}  // namespace weft
