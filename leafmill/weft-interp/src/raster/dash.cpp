/*
 * Cuts straight lines into the separate pieces that a dash pattern leaves drawn. dash_path hands
 * each line to one DashWalker, whose place in the pattern carries on round corners and starts
 * afresh with each subpath. The dash must not be empty, and its entries must be non-negative with
 * a sum above zero, or the loop in segment would never end.
 */
#include "raster/dash.hpp"

#include <cmath>

namespace weft {
namespace {

struct DashWalker {
    const std::vector<double>& dash;
    double phase;
    Path& out;
    std::size_t index = 0;
    double left = 0;  // of the current dash entry
    bool on = true;
    bool drawing = false;

    void restart() {
        // An odd-length pattern repeats twice to alternate on and off.
        double period = 0;
        for (const double d : dash) period += d;
        if (dash.size() % 2) period *= 2;
        double offset = std::fmod(phase, period);
        // fmod keeps the sign of the phase: with dashes {3, 2}, phase -1 becomes 4, which starts
        // in the gap with 1 left.
        if (offset < 0) offset += period;
        index = 0;
        on = true;
        left = dash[0];
        // The test for offset > 0 keeps a leading entry of length zero, whose dot would otherwise
        // be skipped.
        while (offset > 0 && offset >= left) {
            offset -= left;
            advance();
        }
        left -= offset;
        drawing = false;
    }

    void advance() {
        index = (index + 1) % dash.size();
        on = !on;
        left = dash[index];
    }

    void segment(Point a, Point b) {
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const auto point = [&](double distance) {
            const double t = length > 0 ? distance / length : 0;
            return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        };
        double at = 0;
        while (true) {
            const double take = std::min(left, length - at);
            // A dash of length zero is still drawn: its caps make a dot.
            if (on && (take > 0 || dash[index] == 0)) {
                // A dash still being drawn when the last segment ended goes on without a move, so
                // the corner gets a join.
                if (!drawing) out.push_back({PathVerb::MoveTo, {point(at)}});
                out.push_back({PathVerb::LineTo, {point(at + take)}});
                drawing = true;
            }
            at += take;
            left -= take;
            // With {3, 2}, a segment of length 4 draws 3, spends 1 of the gap and leaves 1 for the
            // next segment.
            if (left > 0) break;  // the segment ends inside this entry
            advance();
            drawing = false;
        }
    }
};

}  // namespace

Path dash_path(const Path& lines, const std::vector<double>& dash, double phase) {
    Path out;
    DashWalker walker{dash, std::isfinite(phase) ? phase : 0, out};
    Point current{}, start{};
    bool open = false;
    for (const auto& element : lines) {
        switch (element.verb) {
            case PathVerb::MoveTo:
                current = start = element.points[0];
                walker.restart();
                open = true;
                break;
            case PathVerb::LineTo:
                // A line straight after a close begins a new subpath at the point closed to.
                if (!open) {
                    start = current;
                    walker.restart();
                    open = true;
                }
                walker.segment(current, element.points[0]);
                current = element.points[0];
                break;
            case PathVerb::Close:
                // The closing side is dashed like any other line and no close is put out, so the
                // dashes meeting there are not joined.
                if (open) walker.segment(current, start);
                current = start;
                open = false;
                break;
            case PathVerb::QuadTo:
            case PathVerb::CubicTo: break;  // flattened by the caller
        }
    }
    return out;
}

}  // namespace weft
