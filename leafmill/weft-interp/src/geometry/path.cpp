/*
 * Measures paths and turns them into simpler ones. Flattening, stroking and thin fills share one
 * walk that tracks the current point and the subpath's start and hands out straight pieces; the
 * callers turn these into lines or into closed quadrilaterals. The bounds functions go over the
 * elements themselves, taking either the control points as they stand or the points where a curve
 * turns back in x or y.
 */
#include "geometry/path.hpp"

#include <algorithm>
#include <cmath>

namespace weft {
namespace {

// Pieces per curve, whatever its size, so a large curve is flattened more coarsely in absolute
// terms than a small one.
constexpr int kCurveSteps = 8;

void widen(Rect& r, Point p) {
    // fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves the box
    // as it was, and a box begun on NaN takes the first real value.
    r.x0 = std::fmin(r.x0, p.x);
    r.y0 = std::fmin(r.y0, p.y);
    r.x1 = std::fmax(r.x1, p.x);
    r.y1 = std::fmax(r.y1, p.y);
}

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

Point quad_at(Point p0, Point p1, Point p2, double t) {
    const double u = 1 - t;
    return {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
}

// Parameters in (0, 1) where one coordinate of a cubic has a zero derivative.
std::vector<double> cubic_extreme_params(double p0, double p1, double p2, double p3) {
    // The derivative is 3 * (a*t*t + b*t + c); the factor 3 does not move its zeros. For 0, 1, 1,
    // 0 this gives a = 0, b = -2, c = 1, hence the single extreme at t = 0.5.
    const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
    std::vector<double> out;
    // With a close to zero the derivative is linear, and the quadratic formula would divide by
    // almost nothing. If b vanishes as well, the derivative is constant and no parameter is given.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) out.push_back(-c / b);
    } else {
        const double disc = b * b - 4 * a * c;
        if (disc >= 0) {
            const double root = std::sqrt(disc);
            out.push_back((-b + root) / (2 * a));
            out.push_back((-b - root) / (2 * a));
        }
    }
    // Written as a negation so that a NaN parameter is dropped too. The ends 0 and 1 are left out
    // because outline_bounds adds the end points itself.
    std::erase_if(out, [](double t) { return !(t > 0 && t < 1); });
    return out;
}

// Calls `segment(from, to)` for every straight piece of the flattened path; `close` for each close.
template <class Segment>
void walk_segments(const Path& path, Segment&& segment) {
    Point current{}, start{};
    for (const auto& el : path) {
        switch (el.verb) {
            case PathVerb::MoveTo: current = start = el.points[0]; break;
            case PathVerb::LineTo:
                segment(current, el.points[0]);
                current = el.points[0];
                break;
            case PathVerb::QuadTo: {
                Point previous = current;
                for (int i = 1; i <= kCurveSteps; ++i) {
                    // Points are computed from the whole curve, so current has to stay at its
                    // start until the loop is over. The last step has t = 1, where the other
                    // weights are zero and the piece ends on the curve's end point.
                    const Point next = quad_at(current, el.points[0], el.points[1], double(i) / kCurveSteps);
                    segment(previous, next);
                    previous = next;
                }
                current = el.points[1];
                break;
            }
            case PathVerb::CubicTo: {
                Point previous = current;
                for (int i = 1; i <= kCurveSteps; ++i) {
                    const Point next = cubic_at(current, el.points[0], el.points[1], el.points[2], double(i) / kCurveSteps);
                    segment(previous, next);
                    previous = next;
                }
                current = el.points[2];
                break;
            }
            case PathVerb::Close:
                // A close gives a segment even when the path is already back at its start; that
                // segment then has no length.
                segment(current, start);
                // Drawing may go on after a close without a move-to, and then starts from the
                // start of the closed subpath.
                current = start;
                break;
        }
    }
}

void append_quad(Path& out, Point a, Point b, Point c, Point d) {
    out.push_back({PathVerb::MoveTo, {a}});
    out.push_back({PathVerb::LineTo, {b}});
    out.push_back({PathVerb::LineTo, {c}});
    out.push_back({PathVerb::LineTo, {d}});
    out.push_back({PathVerb::Close, {}});
}

// A quadrilateral of the given half width around a segment, lengthened by `extend` at both ends.
void append_segment_quad(Path& out, Point from, Point to, double half_width, double extend) {
    double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::hypot(dx, dy);
    if (length > 0 && std::isfinite(length)) {
        dx /= length;
        dy /= length;
    } else {
        // A segment without a usable length has no direction, so the x axis stands in. With both
        // points at (5, 5) and a half width and extension of 1, the result is the square from (4,
        // 4) to (6, 6).
        dx = 1;
        dy = 0;
    }
    const Point a{from.x - dx * extend, from.y - dy * extend}, b{to.x + dx * extend, to.y + dy * extend};
    // The segment's unit direction turned by a quarter and scaled to the half width: the offset
    // from the centre line to either long side.
    const double nx = -dy * half_width, ny = dx * half_width;
    append_quad(out, {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny});
}

}  // namespace

Path transform_path(Path path, const Matrix& m) {
    for (auto& el : path)
        for (int i = 0; i < point_count(el.verb); ++i) el.points[i] = apply(m, el.points[i]);
    return path;
}

Path rectangle_path(const Rect& r) {
    Path out;
    append_quad(out, {r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1});
    return out;
}

std::optional<Rect> control_bounds(const Path& path) {
    std::optional<Rect> box;
    for (const auto& el : path)
        for (int i = 0; i < point_count(el.verb); ++i) {
            const Point p = el.points[i];
            if (!box) box = Rect{p.x, p.y, p.x, p.y};
            widen(*box, p);
        }
    return box;
}

std::optional<Rect> control_bounds(const Path& path, const Matrix& m) {
    std::optional<Rect> box;
    for (const auto& el : path)
        for (int i = 0; i < point_count(el.verb); ++i) {
            // Mapping the points before taking bounds can give a smaller box than transform_rect
            // on the untransformed box, whose corners may lie far from the path once rotated.
            const Point p = apply(m, el.points[i]);
            if (!box) box = Rect{p.x, p.y, p.x, p.y};
            widen(*box, p);
        }
    return box;
}

std::optional<Rect> outline_bounds(const Path& path) {
    std::optional<Rect> box;
    const auto add = [&box](Point p) {
        if (!box) box = Rect{p.x, p.y, p.x, p.y};
        widen(*box, p);
    };
    Point current{};
    for (const auto& el : path) {
        switch (el.verb) {
            case PathVerb::MoveTo:
            case PathVerb::LineTo:
                current = el.points[0];
                add(current);
                break;
            case PathVerb::QuadTo: {
                // A quadratic is a cubic with control points at two thirds.
                const Point c1{current.x + 2.0 / 3 * (el.points[0].x - current.x), current.y + 2.0 / 3 * (el.points[0].y - current.y)};
                const Point c2{el.points[1].x + 2.0 / 3 * (el.points[0].x - el.points[1].x),
                               el.points[1].y + 2.0 / 3 * (el.points[0].y - el.points[1].y)};
                // Extremes are sought for x and y separately, since a curve turns back in each at
                // different parameters. Both loops need current at the curve's start, so it moves
                // on only after them.
                for (double t : cubic_extreme_params(current.x, c1.x, c2.x, el.points[1].x)) add(cubic_at(current, c1, c2, el.points[1], t));
                for (double t : cubic_extreme_params(current.y, c1.y, c2.y, el.points[1].y)) add(cubic_at(current, c1, c2, el.points[1], t));
                current = el.points[1];
                add(current);
                break;
            }
            case PathVerb::CubicTo: {
                const auto& p = el.points;
                for (double t : cubic_extreme_params(current.x, p[0].x, p[1].x, p[2].x)) add(cubic_at(current, p[0], p[1], p[2], t));
                for (double t : cubic_extreme_params(current.y, p[0].y, p[1].y, p[2].y)) add(cubic_at(current, p[0], p[1], p[2], t));
                current = p[2];
                add(current);
                break;
            }
            case PathVerb::Close: break;
        }
    }
    return box;
}

Path flatten(const Path& path) {
    Path out;
    Point last{};
    bool open = false;
    walk_segments(path, [&](Point from, Point to) {
        // A move-to is written only where a piece does not begin at the end of the one before.
        // Closes become plain lines: a rectangle of one move, three lines and a close comes out as
        // one move and four lines.
        if (!open || from.x != last.x || from.y != last.y) out.push_back({PathVerb::MoveTo, {from}});
        out.push_back({PathVerb::LineTo, {to}});
        last = to;
        open = true;
    });
    return out;
}

Path stroke_outline(const Path& path, double line_width) {
    // A negative width strokes like its absolute value; a width of zero gives quadrilaterals
    // without area.
    const double half = std::fabs(line_width) / 2;
    Path out;
    // A quadrilateral takes five elements, which is enough for straight paths; a curve gives eight
    // of them, so the vector may still grow.
    out.reserve(5 * path.size());
    walk_segments(path, [&](Point from, Point to) { append_segment_quad(out, from, to, half, half); });
    // A lone move-to still paints its caps.
    if (out.empty())
        for (const auto& el : path)
            if (el.verb == PathVerb::MoveTo) append_segment_quad(out, el.points[0], el.points[0], half, half);
    return out;
}

Path thin_path_quads(const Path& path) {
    Path out;
    // Half a unit to either side makes the width one. A piece of no length becomes a unit square,
    // while a lone move-to gives nothing.
    walk_segments(path, [&](Point from, Point to) { append_segment_quad(out, from, to, 0.5, 0.5); });
    return out;
}

}  // namespace weft
