#include "raster/device_space.hpp"

#include <algorithm>
#include <cmath>

namespace weft {

std::optional<Point> DeviceSpace::place(Point p) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    const auto snap = [](double v) { return std::nearbyint(std::clamp(v, -kMaxDeviceCoordinate, kMaxDeviceCoordinate) * 256) / 256; };
    return Point{snap(p.x) - offset_x, snap(p.y) - offset_y};
}

namespace {

// Segments for a curve with these control points so that the chords stay within `tolerance`:
// uniform steps of a cubic deviate at most 3/4 of its largest second difference over n squared.
int curve_steps(const Point (&p)[4], double tolerance) {
    const Point bends[2] = {{p[0].x - 2 * p[1].x + p[2].x, p[0].y - 2 * p[1].y + p[2].y}, {p[1].x - 2 * p[2].x + p[3].x, p[1].y - 2 * p[2].y + p[3].y}};
    // The root of the sum of squares is within a few units in the last place of hypot, which
    // costs several times as much: the count only differs where the root lies next to a whole
    // number, and there hypot decides.
    const double squared = std::max(bends[0].x * bends[0].x + bends[0].y * bends[0].y, bends[1].x * bends[1].x + bends[1].y * bends[1].y);
    const double rough = std::sqrt(0.75 * std::sqrt(squared) / tolerance);
    double steps = std::ceil(rough);
    if (!(steps - rough > 1e-6 && rough - (steps - 1) > 1e-6))
        steps = std::ceil(std::sqrt(0.75 * std::max(std::hypot(bends[0].x, bends[0].y), std::hypot(bends[1].x, bends[1].y)) / tolerance));
    return std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 1.0, static_cast<double>(kMaxCurveSteps))) : 1;
}

Point cubic_point(const Point (&p)[4], double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

// Hands `emit` each verb of the path with its end point carried through `carry` (none for a close),
// the curves cut into lines no farther than `tolerance` from them, without building the carried path.
template <class Carry, class Emit>
void flatten_each(const Path& path, double tolerance, Carry carry, Emit emit) {
    Point current{}, start{};
    for (const auto& element : path) {
        switch (element.verb) {
            case PathVerb::MoveTo:
            case PathVerb::LineTo:
                current = carry(element.points[0]);
                if (element.verb == PathVerb::MoveTo) start = current;
                emit(element.verb, current);
                break;
            case PathVerb::Close: current = start; emit(PathVerb::Close, Point{}); break;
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
                for (int i = 1; i < steps; ++i) emit(PathVerb::LineTo, cubic_point(p, static_cast<double>(i) / steps));
                emit(PathVerb::LineTo, p[3]);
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
    flatten_each(path, tolerance, [](Point p) { return p; }, [&out](PathVerb verb, Point p) { out.push_back({verb, {p}}); });
    return out;
}

void device_path(const Path& path, const Matrix& to_full_page, const DeviceSpace& space, Path& out) {
    // Curves are cut into lines here, in full-page pixels, rather than by Cairo in tile pixels:
    // that way a tile gets exactly the page's lines.
    out.clear();
    out.reserve(path.size());
    flatten_each(path, kCurveTolerance, [&to_full_page](Point p) { return apply(to_full_page, p); }, [&out, &space](PathVerb verb, Point p) {
        const auto placed = verb == PathVerb::Close ? Point{} : space.place(p);
        if (!placed) return;
        // Written in place: a whole element built aside and copied in costs more than the rest.
        PathElement& element = out.emplace_back();
        element.verb = verb;
        element.points[0] = *placed;
    });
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
    const double ax = std::nearbyint(std::clamp(source_to_full_page.e, -kMaxDeviceCoordinate, kMaxDeviceCoordinate));
    const double ay = std::nearbyint(std::clamp(source_to_full_page.f, -kMaxDeviceCoordinate, kMaxDeviceCoordinate));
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
