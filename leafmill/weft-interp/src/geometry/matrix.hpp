#pragma once
// Affine transforms in the PDF convention: (x, y) maps to (a*x + c*y + e, b*x + d*y + f).
#include <optional>
#include <span>

namespace weft {

struct Point {
    double x = 0;
    double y = 0;
};

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// `first` applied, then `then`. Inline, like the two below: every glyph goes through it.
inline Matrix concat(const Matrix& m, const Matrix& n) {
    return Matrix{m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
                  m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}
// The translation (e, f) of `concat(m, n)` alone (the rest, unused, is left out where this is
// inlined): of a run of glyphs whose transforms differ only in their translations, that is all
// that differs.
inline Point concat_translation(const Matrix& m, const Matrix& n) {
    const Matrix product = concat(m, n);
    return {product.e, product.f};
}
// Inline: every point of every path goes through these.
inline Point apply(const Matrix& m, Point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }
// The image of a vector (no translation).
inline Point apply_linear(const Matrix& m, Point v) { return {m.a * v.x + m.c * v.y, m.b * v.x + m.d * v.y}; }
std::optional<Matrix> invert(const Matrix& m);

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The bounding box of points (NaN coordinates ignored); empty at the origin for no points.
Rect points_bounds(std::span<const Point> points);
// The bounding box of a rectangle's four corners mapped through `m`.
Rect transform_rect(const Matrix& m, const Rect& r);
Rect intersect(const Rect& a, const Rect& b);
// True when `outer` holds all of `inner`.
bool contains(const Rect& outer, const Rect& inner);

}  // namespace weft
