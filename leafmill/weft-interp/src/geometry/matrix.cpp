/*
 * Inverts affine transforms and works out boxes: a rectangle is carried through a transform by
 * mapping its four corners and taking the bounds of the results.
 */
#include "geometry/matrix.hpp"

#include <algorithm>
#include <cmath>

namespace weft {

std::optional<Matrix> invert(const Matrix& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const double a = m.d / det, b = -m.b / det, c = -m.c / det, d = m.a / det;
    // The inverse must send (e, f) back to the origin, hence the negated image under the inverted
    // linear part: a scale by 2 with e = 6 gives a = 0.5 and e = -3.
    return Matrix{a, b, c, d, -(m.e * a + m.f * c), -(m.e * b + m.f * d)};
}

Rect points_bounds(std::span<const Point> points) {
    if (points.empty()) return {};
    Rect out{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const auto& p : points) {
        out.x0 = std::fmin(out.x0, p.x);
        out.y0 = std::fmin(out.y0, p.y);
        out.x1 = std::fmax(out.x1, p.x);
        out.y1 = std::fmax(out.y1, p.y);
    }
    return out;
}

Rect transform_rect(const Matrix& m, const Rect& r) {
    const Point corners[4] = {apply(m, {r.x0, r.y0}), apply(m, {r.x1, r.y0}), apply(m, {r.x1, r.y1}),
                              apply(m, {r.x0, r.y1})};
    return points_bounds(corners);
}

Rect intersect(const Rect& a, const Rect& b) {
    // Boxes that lie apart give an inverted result: x from 0 to 1 against 2 to 3 gives x0 = 2, x1
    // = 1.
    return {std::fmax(a.x0, b.x0), std::fmax(a.y0, b.y0), std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1)};
}

bool contains(const Rect& outer, const Rect& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

}  // namespace weft
