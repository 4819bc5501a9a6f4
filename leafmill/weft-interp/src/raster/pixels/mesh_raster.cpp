#include "raster/pixels/mesh_raster.hpp"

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
    const auto level = [alpha](float v) { return (v > 0 ? std::min(static_cast<double>(v), 1.0) : 0.0) * alpha; };  // NaN as 0
    return {level(c.r), level(c.g), level(c.b)};
}

// Whole numbers of a value already held within the canvas's reach (a few million), without the
// library calls std::floor and std::ceil are on a processor of the base instruction set.
int floor_int(double v) {
    const int i = static_cast<int>(v);
    return i - (i > v);
}
int ceil_int(double v) {
    const int i = static_cast<int>(v);
    return i + (i < v);
}

// A level in 16.16 fixed point, held to a range that stepping across a canvas row cannot overflow. A
// triangle with no area has steps that are not numbers: they count as none.
std::int64_t fixed(double level) {
    if (std::isnan(level)) return 0;
    return static_cast<std::int64_t>(std::clamp(level * 65536.0, -0x1p40, 0x1p40));
}

std::uint32_t premultiplied_pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint8_t alpha) {
    return std::uint32_t{alpha} << 24 | r << 16 | g << 8 | b;
}

// Colours linear over a triangle, through its vertices' colours: stepped along a row in 16.16
// fixed point.
class LinearColors {
public:
    LinearColors(const Vertex& a, const Vertex& b, const Vertex& c, std::uint8_t alpha) : alpha_(alpha) {
        const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        for (std::size_t k = 0; k < 3; ++k) {
            const double to_b = b.rgb[k] - a.rgb[k], to_c = c.rgb[k] - a.rgb[k];
            dx_[k] = (to_b * (c.y - a.y) - to_c * (b.y - a.y)) / area;
            dy_[k] = (to_c * (b.x - a.x) - to_b * (c.x - a.x)) / area;
            at0_[k] = a.rgb[k] - dx_[k] * a.x - dy_[k] * a.y;
            step_[k] = fixed(dx_[k]);
        }
    }
    void paint(std::uint32_t* row, double cy, int first, int last) const {
        std::array<std::int64_t, 3> level{};  // rounded where the step starts
        for (std::size_t k = 0; k < 3; ++k) level[k] = fixed(at0_[k] + dy_[k] * cy + dx_[k] * (first + 0.5)) + 32768;
        const std::int64_t most = alpha_;
        for (int x = first; x <= last; ++x) {
            std::array<std::uint32_t, 3> channel;
            for (std::size_t k = 0; k < 3; ++k) {
                channel[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(level[k] >> 16, 0, most));
                level[k] += step_[k];
            }
            row[x] = premultiplied_pixel(channel[0], channel[1], channel[2], alpha_);
        }
    }

private:
    std::array<double, 3> dx_{}, dy_{}, at0_{};
    std::array<std::int64_t, 3> step_{};
    std::uint8_t alpha_;
};

// Colours bilinear over a parallelogram from its corners' (in corner order), in its own
// coordinates u (towards p30) and v (towards p03), which are affine in the pixel's: exact
// however the corners' colours differ, so it needs no splitting for them.
class BilinearColors {
public:
    BilinearColors(const PatchPoints& p, const std::array<std::array<double, 3>, 4>& c, std::uint8_t alpha) : alpha_(alpha) {
        const Point u{p[12].x - p[0].x, p[12].y - p[0].y}, v{p[3].x - p[0].x, p[3].y - p[0].y};
        const double det = u.x * v.y - u.y * v.x;
        usable_ = std::fabs(det) > 1e-12;
        if (!usable_) return;
        u_ = {v.y / det, -v.x / det, (p[0].y * v.x - p[0].x * v.y) / det};
        v_ = {-u.y / det, u.x / det, (p[0].x * u.y - p[0].y * u.x) / det};
        for (std::size_t k = 0; k < 3; ++k)
            terms_[k] = {static_cast<float>(c[0][k]), static_cast<float>(c[3][k] - c[0][k]), static_cast<float>(c[1][k] - c[0][k]),
                         static_cast<float>(c[0][k] - c[1][k] + c[2][k] - c[3][k])};
    }
    bool usable() const { return usable_; }
    void paint(std::uint32_t* row, double cy, int first, int last) const {
        const double cx = first + 0.5;
        float u = static_cast<float>(u_[0] * cx + u_[1] * cy + u_[2]), v = static_cast<float>(v_[0] * cx + v_[1] * cy + v_[2]);
        const auto du = static_cast<float>(u_[0]), dv = static_cast<float>(v_[0]);
        const float most = alpha_;
        for (int x = first; x <= last; ++x, u += du, v += dv) {
            // Centres in the slack outside take the colour of the side nearest them.
            const float s = std::min(std::max(u, 0.0f), 1.0f), t = std::min(std::max(v, 0.0f), 1.0f), st = s * t;
            std::array<std::uint32_t, 3> channel;
            for (std::size_t k = 0; k < 3; ++k) {
                const auto& e = terms_[k];
                channel[k] = static_cast<std::uint32_t>(std::min(std::max(e[0] + e[1] * s + e[2] * t + e[3] * st, 0.0f), most) + 0.5f);
            }
            row[x] = premultiplied_pixel(channel[0], channel[1], channel[2], alpha_);
        }
    }

private:
    std::array<double, 3> u_{}, v_{};  // coefficients of x, y and 1
    std::array<std::array<float, 4>, 3> terms_{};  // per channel: constant, u, v and u v
    std::uint8_t alpha_;
    bool usable_ = false;
};

// Fills the pixels whose centres lie in the triangle or within the slack of its edges, row by
// row, each row's span in the colours `colors` paints.
template <class Colors>
void fill_triangle(const PixelRows& canvas, Vertex a, Vertex b, Vertex c, double slack, const Colors& colors) {
    double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!(std::fabs(area) > 1e-12)) return;  // NaN too; neighbours cover a triangle this thin
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    const double top = std::min({a.y, b.y, c.y}), bottom = std::max({a.y, b.y, c.y});
    const double left = std::min({a.x, b.x, c.x}), right = std::max({a.x, b.x, c.x});
    const int y0 = ceil_int(std::max(top - slack - 0.5, -1.0)), y1 = floor_int(std::min(bottom + slack - 0.5, canvas.box.bottom - 1.0));
    const int xlo = ceil_int(std::max(left - slack - 0.5, -1.0)), xhi = floor_int(std::min(right + slack - 0.5, canvas.box.right - 1.0));
    if (y0 > y1 || xlo > xhi) return;
    // Edge functions A_i x + B_i y + C_i, each positive inside, by the side opposite each vertex.
    const Vertex* v[3] = {&a, &b, &c};
    double A[3], B[3], C[3], inverse_a[3];
    for (int i = 0; i < 3; ++i) {
        const Vertex& p = *v[(i + 1) % 3];
        const Vertex& q = *v[(i + 2) % 3];
        A[i] = p.y - q.y;
        B[i] = q.x - p.x;
        C[i] = p.x * q.y - p.y * q.x + slack * std::hypot(A[i], B[i]);  // the slack as the edge function measures it
        inverse_a[i] = A[i] != 0 ? 1 / A[i] : 0;
    }
    for (int y = std::max(y0, 0); y <= y1; ++y) {
        const double cy = y + 0.5;
        // The row's span: A_i (x + 0.5) + B_i cy + C_i >= 0 for each edge, within the box.
        double from = std::max(xlo, 0), to = xhi;
        for (int i = 0; i < 3; ++i) {
            const double rest = B[i] * cy + C[i];
            if (A[i] > 0) from = std::max(from, -rest * inverse_a[i] - 0.5);
            else if (A[i] < 0) to = std::min(to, -rest * inverse_a[i] - 0.5);
            else if (rest < 0) to = -1;
        }
        const int first = ceil_int(std::min(from, xhi + 1.0)), last = floor_int(std::max(to, -1.0));
        if (first > last) continue;
        colors.paint(canvas.at<std::uint32_t>(0, y), cy, first, last);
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

void paint_piece(const PixelRows& canvas, const PatchPoints& p, const std::array<std::array<double, 3>, 4>& c, std::uint8_t alpha, int depth) {
    const Rect bounds = patch_bounds(p);
    if (!(bounds.x1 >= 0 && bounds.x0 <= canvas.box.right && bounds.y1 >= 0 && bounds.y0 <= canvas.box.bottom)) return;  // NaN too
    const Vertex v00{p[0].x, p[0].y, c[0]}, v03{p[3].x, p[3].y, c[1]}, v33{p[15].x, p[15].y, c[2]}, v30{p[12].x, p[12].y, c[3]};
    const Shape shape = shape_of(p);
    // A triangle's colours are linear over it, as one triangle's fill makes them.
    if (shape == Shape::Triangle) return fill_triangle(canvas, v00, v03, v33, kTriangleSlack, LinearColors(v00, v03, v33, alpha));
    if (shape == Shape::Parallelogram && !colors_flat(c)) {
        const BilinearColors colors(p, c, alpha);
        if (colors.usable()) {
            fill_triangle(canvas, v00, v03, v33, kPatchSlack, colors);
            fill_triangle(canvas, v00, v33, v30, kPatchSlack, colors);
            return;
        }
    }
    const bool small = bounds.x1 - bounds.x0 <= kSmallPatch && bounds.y1 - bounds.y0 <= kSmallPatch;
    if (!small && depth < kMaxSplits && shape != Shape::Parallelogram) {
        const auto quarters = split_patch(p);
        const auto corners = split_corner_values(c, [](const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
            return std::array<double, 3>{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
        });
        for (std::size_t q = 0; q < 4; ++q) paint_piece(canvas, quarters[q], corners[q], alpha, depth + 1);
        return;
    }
    fill_triangle(canvas, v00, v03, v33, kPatchSlack, LinearColors(v00, v03, v33, alpha));
    fill_triangle(canvas, v00, v33, v30, kPatchSlack, LinearColors(v00, v33, v30, alpha));
}

}  // namespace

void paint_mesh_patch(const PixelRows& canvas, const PatchPoints& points, const std::array<Rgb, 4>& colors, double alpha) {
    const auto coverage = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    paint_piece(canvas, points, {levels(colors[0], coverage), levels(colors[1], coverage), levels(colors[2], coverage), levels(colors[3], coverage)},
                coverage, 0);
}

}  // namespace weft
