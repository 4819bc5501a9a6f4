#include "raster/device_space.hpp"

#include <algorithm>
#include <cmath>

namespace weft {

std::optional<Point> DeviceSpace::place(Point p) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    const auto snap = [](double v) { return std::nearbyint(std::clamp(v, -kDeviceCoordinateLimit, kDeviceCoordinateLimit) * 256) / 256; };
    return Point{snap(p.x) - offset_x, snap(p.y) - offset_y};
}

namespace {

// Segments for a curve with these control points so that the chords stay within `tolerance`:
// uniform steps of a cubic deviate at most 3/4 of its largest second difference over n squared.
int curve_steps(const Point (&p)[4], double tolerance) {
    const auto second = [](Point a, Point b, Point c) { return std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y); };
    const double bend = std::max(second(p[0], p[1], p[2]), second(p[1], p[2], p[3]));
    const double steps = std::ceil(std::sqrt(0.75 * bend / tolerance));
    return std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 1.0, static_cast<double>(kMaxCurveSteps))) : 1;
}

Point cubic_point(const Point (&p)[4], double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

// Hands `emit` the path's elements with every point carried through `carry` and the curves cut
// into lines no farther than `tolerance` from them, without building the carried path.
template <class Carry, class Emit>
void flatten_each(const Path& path, double tolerance, Carry carry, Emit emit) {
    Point current{}, start{};
    for (const auto& element : path) {
        switch (element.verb) {
            case PathVerb::MoveTo:
            case PathVerb::LineTo: {
                PathElement carried = element;
                carried.points[0] = current = carry(element.points[0]);
                if (element.verb == PathVerb::MoveTo) start = current;
                emit(carried);
                break;
            }
            case PathVerb::Close: current = start; emit(element); break;
            case PathVerb::QuadTo:
            case PathVerb::CubicTo: {
                const auto& e = element.points;
                Point p[4];
                if (element.verb == PathVerb::QuadTo) {
                    const Point q0 = carry(e[0]), q1 = carry(e[1]);
                    p[0] = current, p[1] = {current.x + 2.0 / 3 * (q0.x - current.x), current.y + 2.0 / 3 * (q0.y - current.y)},
                    p[2] = {q1.x + 2.0 / 3 * (q0.x - q1.x), q1.y + 2.0 / 3 * (q0.y - q1.y)}, p[3] = q1;
                } else {
                    p[0] = current, p[1] = carry(e[0]), p[2] = carry(e[1]), p[3] = carry(e[2]);
                }
                const int steps = curve_steps(p, tolerance);
                PathElement line{PathVerb::LineTo, {}};
                for (int i = 1; i < steps; ++i) {
                    line.points[0] = cubic_point(p, static_cast<double>(i) / steps);
                    emit(line);
                }
                line.points[0] = p[3];
                emit(line);
                current = p[3];
                break;
            }
        }
    }
}

}  // namespace

Path flatten_curves(const Path& path, double tolerance) {
    Path out;
    out.reserve(path.size());
    flatten_each(path, tolerance, [](Point p) { return p; }, [&out](const PathElement& e) { out.push_back(e); });
    return out;
}

Path device_path(const Path& path, const Matrix& to_full_page, const DeviceSpace& space) {
    // Curves are cut into lines here, in full-page pixels, rather than by Cairo in tile pixels:
    // that way a tile gets exactly the page's lines.
    Path out;
    out.reserve(path.size());
    flatten_each(path, kCurveTolerance, [&to_full_page](Point p) { return apply(to_full_page, p); }, [&out, &space](const PathElement& e) {
        if (e.verb == PathVerb::Close)
            out.push_back(e);
        else if (const auto p = space.place(e.points[0]))
            out.push_back({e.verb, {*p}});
    });
    return out;
}

std::optional<Matrix> sampling_matrix(const Matrix& source_to_full_page, const DeviceSpace& space) {
    const auto inverse = usable_matrix(source_to_full_page) ? invert(source_to_full_page) : std::nullopt;
    if (!inverse) return std::nullopt;
    const auto snap = [](double v, double unit) { return std::nearbyint(v / unit) * unit; };
    constexpr double kLinearUnit = 1.0 / 32768, kPointUnit = 1.0 / 65536;
    Matrix m{snap(inverse->a, kLinearUnit), snap(inverse->b, kLinearUnit), snap(inverse->c, kLinearUnit), snap(inverse->d, kLinearUnit), 0, 0};
    if (m.a * m.d - m.b * m.c == 0) {
        // Too large an enlargement for the rounding: the plain inverse, moved by the offset.
        m = *inverse;
        m.e += m.a * space.offset_x + m.c * space.offset_y;
        m.f += m.b * space.offset_x + m.d * space.offset_y;
        return m;
    }
    // Rounding errors grow with the distance from this anchor, so it sits on the source.
    const double ax = std::nearbyint(std::clamp(source_to_full_page.e, -kDeviceCoordinateLimit, kDeviceCoordinateLimit));
    const double ay = std::nearbyint(std::clamp(source_to_full_page.f, -kDeviceCoordinateLimit, kDeviceCoordinateLimit));
    const Point anchor = apply(*inverse, {ax, ay});
    m.e = snap(anchor.x, kPointUnit) + m.a * (space.offset_x - ax) + m.c * (space.offset_y - ay);
    m.f = snap(anchor.y, kPointUnit) + m.b * (space.offset_x - ax) + m.d * (space.offset_y - ay);
    if (!std::isfinite(m.e) || !std::isfinite(m.f)) return std::nullopt;
    return m;
}

bool usable_matrix(const Matrix& m) {
    for (const double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) return false;
    const double det = m.a * m.d - m.b * m.c;
    return std::isfinite(det) && det != 0 && std::isfinite(1 / det);
}

}  // namespace weft
